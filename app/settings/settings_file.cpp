#include "app/settings/settings_file.h"

#include <stdexcept>

#include "app/settings/settings_rules.h"
#include "platform/ini_document.h"
#include "platform/text_file.h"

namespace velantis {

Options SettingsFile::load() {
    const FileReadResult file = read_text_file(path_);
    unreadable_reason_.reset();
    if (file.status == FileReadResult::Status::Unreadable) unreadable_reason_ = file.error;
    return load_options(IniDocument::parse(file.content));
}

void SettingsFile::save(Options& in_force) const {
    if (unreadable_reason_) {
        throw std::runtime_error("The settings file " + path_ + " could not be read when Velantis started (" +
                                 *unreadable_reason_ + "), so it was left as it was.");
    }
    const FileReadResult file = read_text_file(path_);
    if (file.status == FileReadResult::Status::Unreadable) {
        throw std::runtime_error("Cannot read the settings file " + path_ + ": " + file.error);
    }
    IniDocument document = IniDocument::parse(file.content);
    if (save_options(document, in_force)) write_file_atomically(path_, document.text());
}

}  // namespace velantis

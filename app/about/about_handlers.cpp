// The About page: what the tool measures, its version and where its settings live.
#include "app/about/about_text.h"
#include "app/main_form.h"
#include "build_settings.h"
#include "platform/version_info.h"

namespace velantis {

void TMainForm::FillAboutPage() {
    AboutMemo.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    auto buffer = AboutMemo.get_buffer();
    buffer->set_text("");
    // An unreadable record leaves the page empty and goes on to the caller.
    const std::string version = product_version_from_record(read_version_record());
    const AboutStrings strings{build::kMakerStatement, build::kMakerWebAddress,
                               build::kOtherProductWebAddress};
    buffer->set_text(about_text(about_lines(version, shared().INI_FILENAME, strings)));
    AboutMemo.show();
}

}  // namespace velantis

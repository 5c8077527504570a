#include "app/data/run_recorder.h"

namespace velantis {

void RunRecorder::open_run(std::time_t started, const Options& options) {
    started_ = started;
    options_ = options;
    writer_.reset();
    failure_.clear();
}

bool RunRecorder::record(const Trial& trial) {
    if (!failure_.empty()) return false;  // the run stays out of files once one failed: no half runs
    try {
        if (!writer_) {
            std::tm local{};
            localtime_r(&started_, &local);
            std::optional<DisplayFacts> display;
            if (display_source_) display = display_source_();
            const DataFileHeader header{program_, iso8601_local(started_), participant_, options_, timing_,
                                        display};
            writer_ = std::make_unique<DataFileWriter>(folder_, data_file_name(participant_, local), header);
        }
        writer_->append(trial);
        return true;
    } catch (const DataFileError& error) {
        failure_ = error.what();
        return false;
    }
}

std::optional<std::string> RunRecorder::file_path() const {
    if (!writer_) return std::nullopt;
    return writer_->path();
}

}  // namespace velantis

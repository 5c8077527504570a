#include "app/data/background_recorder.h"

#include <deque>
#include <mutex>

namespace velantis {

// What the caller and the writer share; the writer holds it too, so that one
// left to finish on its own outlives the recorder safely.
struct BackgroundRecorder::Shared {
    explicit Shared(std::string program) : recorder(std::move(program)) {}

    mutable std::mutex mutex;
    std::condition_variable work;          // a step was asked, or the writer is to stop
    mutable std::condition_variable idle;  // the writer caught up
    std::deque<std::function<void(RunRecorder&)>> steps;
    int unfinished = 0;  // steps asked and not yet done
    bool stop = false;
    State state;
    // Told outside `mutex`, so that a slow listener never holds up the caller.
    std::mutex changed_mutex;
    std::function<void()> changed;

    // The writer's own: touched on its thread alone.
    RunRecorder recorder;
};

BackgroundRecorder::BackgroundRecorder(std::string program)
    : shared_(std::make_shared<Shared>(std::move(program))),
      writer_([shared = shared_] { write_steps(shared); }) {}

BackgroundRecorder::~BackgroundRecorder() {
    {
        std::lock_guard lock(shared_->changed_mutex);
        shared_->changed = nullptr;  // whoever heard of changes goes away with this
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->work.notify_one();
    if (wait_until_caught_up(std::chrono::steady_clock::now() + kFinishWait)) {
        writer_.join();
    } else {
        writer_.detach();
    }
}

void BackgroundRecorder::on_changed(std::function<void()> handler) {
    std::lock_guard lock(shared_->changed_mutex);
    shared_->changed = std::move(handler);
}

void BackgroundRecorder::ask(std::function<void(RunRecorder&)> step) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->steps.push_back(std::move(step));
        ++shared_->unfinished;
    }
    shared_->work.notify_one();
}

void BackgroundRecorder::set_folder(std::string folder) {
    folder_ = folder;
    ask([folder = std::move(folder)](RunRecorder& recorder) { recorder.set_folder(folder); });
}

void BackgroundRecorder::set_timing(std::string timing) {
    ask([timing = std::move(timing)](RunRecorder& recorder) { recorder.set_timing(timing); });
}

void BackgroundRecorder::set_participant(std::string participant) {
    ask([participant = std::move(participant)](RunRecorder& recorder) {
        recorder.set_participant(participant);
    });
}

void BackgroundRecorder::open_run(std::time_t started, const Options& options) {
    trials_recorded_ = 0;
    ask([started, options](RunRecorder& recorder) { recorder.open_run(started, options); });
}

void BackgroundRecorder::set_options(const Options& options) {
    ask([options](RunRecorder& recorder) { recorder.set_options(options); });
}

void BackgroundRecorder::set_started(std::time_t started) {
    ask([started](RunRecorder& recorder) { recorder.set_started(started); });
}

void BackgroundRecorder::record(const Trial& trial) {
    // The display is asked here, on the caller's thread, as the trial is
    // recorded: the writer gets its answer of that moment.
    std::optional<std::optional<DisplayFacts>> display;
    if (display_source_) display = display_source_();
    std::optional<std::optional<ButtonTimeFacts>> buttons;
    if (button_times_source_) buttons = button_times_source_();
    ++trials_recorded_;
    ask([trial, display, buttons](RunRecorder& recorder) {
        if (display) recorder.set_display_source([facts = *display] { return facts; });
        if (buttons) recorder.set_button_times_source([facts = *buttons] { return facts; });
        recorder.record(trial);
    });
}

void BackgroundRecorder::note_abandoned(int before_trial, std::string why) {
    ask([before_trial, why = std::move(why)](RunRecorder& recorder) {
        recorder.note_abandoned(before_trial, why);
    });
}

void BackgroundRecorder::check_file() {
    ask([](RunRecorder& recorder) { recorder.check_file(); });
}

BackgroundRecorder::State BackgroundRecorder::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

bool BackgroundRecorder::caught_up() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->unfinished == 0;
}

bool BackgroundRecorder::wait_until_caught_up(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_until(lock, deadline, [this] { return shared_->unfinished == 0; });
}

// The writer's loop: each step in turn, its outcome published after it, until
// it is told to stop and nothing is left.
void BackgroundRecorder::write_steps(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->work.wait(lock, [&] { return shared->stop || !shared->steps.empty(); });
        if (shared->steps.empty()) return;  // told to stop, and nothing is left
        auto step = std::move(shared->steps.front());
        shared->steps.pop_front();
        lock.unlock();

        step(shared->recorder);
        State state;
        RunRecorder& recorder = shared->recorder;
        state.file_path = recorder.file_path();
        state.notice = recorder.notice();
        state.failure = recorder.failure();
        state.trials_in_file = recorder.trials_in_file();

        {
            std::lock_guard changed_lock(shared->changed_mutex);
            {
                std::lock_guard state_lock(shared->mutex);
                shared->state = std::move(state);
                --shared->unfinished;
                if (shared->unfinished == 0) shared->idle.notify_all();
            }
            if (shared->changed) shared->changed();
        }
        lock.lock();
    }
}

}  // namespace velantis

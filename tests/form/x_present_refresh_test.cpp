// The display's refresh through X Present on the virtual X server: the picture
// it shows in a window of depth 24 or 32 (opaque, in the colour drawn), and its
// wait for the display's reports while signals keep arriving.
#include "platform/display/x_present_refresh.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/completion_wait.h"
#include "tests/support/monotonic_clock.h"

namespace velantis::testing {
namespace {

std::string display_name() { return gdk_display_get_name(gdk_display_get_default()); }

// A window of the test's own on a connection of its own, override-redirect so
// that the window manager leaves it alone: it is on the screen, at the top left,
// as soon as the server has mapped it.
class TestWindow {
  public:
    // A window of `depth` (24 or 32) with a TrueColor visual whose colours take
    // the bytes 0x00RRGGBB of a 32-bit pixel; none, and `why_not`, when the
    // server has no such visual or refuses the window.
    static std::unique_ptr<TestWindow> make(std::uint8_t depth, int width, int height, std::string& why_not) {
        auto window = std::unique_ptr<TestWindow>(new TestWindow(width, height));
        xcb_connection_t* c = window->c_;
        if (xcb_connection_has_error(c) != 0) {
            why_not = "no connection to the display";
            return nullptr;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_visualid_t visual = true_colour_visual(screen, depth);
        if (visual == 0) {
            why_not = "the display has no TrueColor visual of depth " + std::to_string(depth);
            return nullptr;
        }
        window->colormap_ = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, window->colormap_, screen->root, visual);
        window->id_ = xcb_generate_id(c);
        // A window of a depth other than its parent's needs a border pixel and
        // a colormap of its own visual. The background is black with alpha 0.
        const std::uint32_t values[] = {0, 0, 1, window->colormap_};
        xcb_void_cookie_t made = xcb_create_window_checked(
            c, depth, window->id_, screen->root, 0, 0, static_cast<std::uint16_t>(width),
            static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
        if (xcb_generic_error_t* error = xcb_request_check(c, made)) {
            why_not = "the display refused the window (error " + std::to_string(error->error_code) + ")";
            std::free(error);
            window->id_ = 0;
            return nullptr;
        }
        xcb_map_window(c, window->id_);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window->id_), nullptr);
        const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable) {
            why_not = "the window was never mapped";
            return nullptr;
        }
        return window;
    }

    ~TestWindow() {
        if (id_ != 0) xcb_destroy_window(c_, id_);
        if (colormap_ != 0) xcb_free_colormap(c_, colormap_);
        xcb_flush(c_);
        xcb_disconnect(c_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    [[nodiscard]] std::uint32_t id() const { return id_; }

    // The window's pixels as the server holds them, row by row, each as the
    // 32-bit value 0xAARRGGBB (depth 24 leaves the top byte undefined); empty
    // when the server would not give them.
    std::vector<std::uint32_t> pixels() {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, id_, 0, 0, static_cast<std::uint16_t>(width_),
                          static_cast<std::uint16_t>(height_), ~0u),
            nullptr);
        std::vector<std::uint32_t> read;
        const auto count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
        if (image != nullptr &&
            static_cast<std::size_t>(xcb_get_image_data_length(image)) == count * sizeof(std::uint32_t)) {
            read.resize(count);
            std::memcpy(read.data(), xcb_get_image_data(image), count * sizeof(std::uint32_t));
        }
        std::free(image);
        return read;
    }

  private:
    TestWindow(int width, int height)
        : c_(xcb_connect(display_name().c_str(), nullptr)), width_(width), height_(height) {}

    static xcb_visualid_t true_colour_visual(xcb_screen_t* screen, std::uint8_t depth) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0;
             xcb_depth_next(&depths)) {
            if (depths.data->depth != depth) continue;
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
                 xcb_visualtype_next(&visuals)) {
                const xcb_visualtype_t& v = *visuals.data;
                if (v._class == XCB_VISUAL_CLASS_TRUE_COLOR && v.red_mask == 0xFF0000 &&
                    v.green_mask == 0x00FF00 && v.blue_mask == 0x0000FF)
                    return v.visual_id;
            }
        }
        return 0;
    }

    xcb_connection_t* c_;
    int width_;
    int height_;
    xcb_window_t id_ = 0;
    xcb_colormap_t colormap_ = 0;
};

// The completion of the presentation or notification `serial`, waited for
// until it arrives or five seconds have passed.
std::optional<PresentCompletion> completion_of(XPresentRefresh& present, std::uint32_t serial) {
    const MonoTime give_up = now_us() + 5'000'000;
    for (;;) {
        const std::vector<PresentCompletion> arrived = testing::wait_for_completions(present, give_up);
        if (arrived.empty()) return std::nullopt;
        for (const PresentCompletion& completion : arrived) {
            if (completion.serial == serial) return completion;
        }
    }
}

// A picture taller than one band of loading (the bands are 60,000 bytes at
// most), so that a band put in the wrong place shows.
constexpr int kWidth = 64;
constexpr int kHeight = 300;

// The colour bytes 0x00RRGGBB of the picture's pixel (x, y): a blue-green whose
// red and green tell the column and the row.
std::uint32_t drawn_colour(int x, int y) {
    return static_cast<std::uint32_t>(0x20 + x) << 16 | static_cast<std::uint32_t>(y & 0xFF) << 8 | 0x60u;
}

// The same colour at half strength: what a pixel drawn in drawn_colour() with
// alpha 0x80 holds in an ARGB32 picture, whose colour is premultiplied.
std::uint32_t half_colour(int x, int y) { return (drawn_colour(x, y) >> 1) & 0x007F7F7Fu; }

using Colour = std::uint32_t (*)(int x, int y);

// A picture of `format` whose pixels are written straight into its memory as
// `top_byte` over `colour`: for RGB24 the byte Cairo leaves undefined, for
// ARGB32 the alpha.
Cairo::RefPtr<Cairo::ImageSurface> written_picture(Cairo::Format format, std::uint8_t top_byte,
                                                   Colour colour) {
    auto picture = Cairo::ImageSurface::create(format, kWidth, kHeight);
    picture->flush();
    unsigned char* data = picture->get_data();
    const int stride = picture->get_stride();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t pixel = static_cast<std::uint32_t>(top_byte) << 24 | colour(x, y);
            std::memcpy(data + y * stride + x * 4, &pixel, sizeof pixel);
        }
    }
    picture->mark_dirty();
    return picture;
}

std::string hex(std::uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// Shows `picture` in a fresh window of `depth` on the next refresh and reads
// the window back: each pixel must be `expected(x, y)` in the bits of `mask`.
void expect_shown(std::uint8_t depth, const Cairo::RefPtr<Cairo::ImageSurface>& picture, std::uint32_t mask,
                  Colour expected) {
    std::string why_not;
    const std::unique_ptr<TestWindow> window = TestWindow::make(depth, kWidth, kHeight, why_not);
    ASSERT_TRUE(window) << why_not;
    const std::unique_ptr<XPresentRefresh> present =
        XPresentRefresh::connect(display_name(), window->id(), why_not);
    ASSERT_TRUE(present) << why_not;
    present->load(0, picture);
    // Refresh 0 has passed: the picture goes up on the next one.
    const std::uint32_t serial = present->present_at(0, 0, 0, 0, 0);
    ASSERT_TRUE(present->flush());
    const std::optional<PresentCompletion> shown = completion_of(*present, serial);
    ASSERT_TRUE(shown) << "the picture's presentation never completed";
    EXPECT_TRUE(shown->of_picture);
    ASSERT_FALSE(shown->skipped) << "the display skipped the picture";

    const std::vector<std::uint32_t> pixels = window->pixels();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kWidth * kHeight))
        << "the window's pixels were not read";
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t read = pixels[static_cast<std::size_t>(y * kWidth + x)] & mask;
            const std::uint32_t want = expected(x, y) & mask;
            if (read != want && wrong++ < 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << hex(read) << ", not " << hex(want);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << kWidth * kHeight << " pixels";
}

// On a depth-32 window a pixel's top byte is its alpha, which a compositing
// manager blends by: whatever the picture left there, the window is opaque.
TEST(PresentedPicture, AnRgb24PictureIsOpaqueOnADepth32WindowWhateverItsUndefinedByteHeld) {
    expect_shown(32, written_picture(Cairo::FORMAT_RGB24, 0x00, drawn_colour), 0xFFFFFFFFu,
                 [](int x, int y) { return 0xFF000000u | drawn_colour(x, y); });
}

// A see-through part of an ARGB32 picture shows over black: opaque, at the
// strength it was drawn with.
TEST(PresentedPicture, AHalfTransparentArgb32PictureShowsOverBlackOnADepth32Window) {
    expect_shown(32, written_picture(Cairo::FORMAT_ARGB32, 0x80, half_colour), 0xFFFFFFFFu,
                 [](int x, int y) { return 0xFF000000u | half_colour(x, y); });
}

// A depth-24 window has no alpha: it shows the colour drawn, the top byte aside.
TEST(PresentedPicture, ADepth24WindowShowsTheColourDrawn) {
    expect_shown(24, written_picture(Cairo::FORMAT_RGB24, 0x00, drawn_colour), 0x00FFFFFFu, drawn_colour);
    expect_shown(24, written_picture(Cairo::FORMAT_RGB24, 0xA5, drawn_colour), 0x00FFFFFFu, drawn_colour);
}

// The signals SignalsToThisThread's handler took. A signal handler reaches
// only what has static storage.
std::atomic<int> signals_taken{0};
static_assert(std::atomic<int>::is_always_lock_free);

void take_signal(int /*signal*/) { signals_taken.fetch_add(1, std::memory_order_relaxed); }

// While it lives, SIGUSR1 reaches the thread that made it about every
// millisecond, sent by a thread of its own; the handler (installed without
// SA_RESTART) only counts it. At its end the signal's disposition and this
// thread's mask are as they were.
class SignalsToThisThread {
  public:
    SignalsToThisThread() : target_(pthread_self()) {
        struct sigaction action {};
        action.sa_handler = take_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed_ = sigaction(SIGUSR1, &action, &former_action_) == 0;
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_UNBLOCK, &usr1, &former_mask_);
        if (!installed_) return;
        sender_ = std::thread([this] {
            while (!stop_.load()) {
                pthread_kill(target_, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~SignalsToThisThread() {
        stop_.store(true);
        // A signal sent last is taken by the time the join returns to this
        // thread, before the former disposition is back.
        if (sender_.joinable()) sender_.join();
        if (installed_) sigaction(SIGUSR1, &former_action_, nullptr);
        pthread_sigmask(SIG_SETMASK, &former_mask_, nullptr);
    }
    SignalsToThisThread(const SignalsToThisThread&) = delete;
    SignalsToThisThread& operator=(const SignalsToThisThread&) = delete;

    [[nodiscard]] bool installed() const { return installed_; }

  private:
    pthread_t target_;
    struct sigaction former_action_ {};
    sigset_t former_mask_{};
    bool installed_ = false;
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

class RefreshWait : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        window_ = TestWindow::make(24, 32, 32, why_not);
        ASSERT_TRUE(window_) << why_not;
        present_ = XPresentRefresh::connect(display_name(), window_->id(), why_not);
        ASSERT_TRUE(present_) << why_not;
    }
    std::unique_ptr<TestWindow> window_;
    std::unique_ptr<XPresentRefresh> present_;
};

// Nothing was asked for, so nothing arrives: the wait says so only once its
// time is up, however many signals cut its waits short.
TEST_F(RefreshWait, SignalsDoNotEndTheWaitBeforeItsTime) {
    SignalsToThisThread signals;
    ASSERT_TRUE(signals.installed());
    const int taken_before = signals_taken.load();
    const Micros until = now_us() + 300'000;
    const bool arrived = !testing::wait_for_completions(*present_, until).empty();
    const Micros returned_at = now_us();
    const int taken = signals_taken.load() - taken_before;
    EXPECT_FALSE(arrived) << "a report arrived though none was asked for";
    EXPECT_GE(returned_at, until) << "the wait said \"nothing\" " << until - returned_at
                                  << " µs before its time, " << taken << " signals taken";
    EXPECT_GT(taken, 0) << "no signal came during the wait";
}

// What was asked for still ends the wait, signals or not.
TEST_F(RefreshWait, AReportEndsTheWaitWhileSignalsArrive) {
    SignalsToThisThread signals;
    ASSERT_TRUE(signals.installed());
    const std::uint32_t serial = present_->notify_next();
    ASSERT_TRUE(present_->flush());
    const std::vector<PresentCompletion> completions =
        testing::wait_for_completions(*present_, now_us() + 10'000'000);
    ASSERT_FALSE(completions.empty()) << "the refresh's report never arrived";
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].serial, serial);
    EXPECT_FALSE(completions[0].of_picture);
    EXPECT_FALSE(present_->broken());
}

}  // namespace
}  // namespace velantis::testing

// The display's refresh through the X Present extension, on a connection of
// the program's own to the X server, so that its events never queue behind
// the toolkit's. It asks to be told of refreshes, puts a picture into a pixmap
// on the server, and shows that pixmap in a window on a chosen refresh. The
// server's UST is its monotonic clock, which on Linux is the program's.
#pragma once

#include <cairomm/surface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/mono_time.h"
#include "platform/display/refresh_presentation.h"

namespace velantis {

class XPresentRefresh final : public RefreshPresentation {
  public:
    // Connects to `display_name` for `window`; none when the server cannot be
    // reached or has no Present extension, or its pictures cannot be loaded
    // (an unusual depth or byte order). `why_not` then says which.
    static std::unique_ptr<XPresentRefresh> connect(const std::string& display_name, std::uint32_t window,
                                                    std::string& why_not);
    ~XPresentRefresh() override;
    XPresentRefresh(const XPresentRefresh&) = delete;
    XPresentRefresh& operator=(const XPresentRefresh&) = delete;

    [[nodiscard]] int fd() const override;
    std::uint32_t notify_at(std::uint64_t msc) override;
    std::uint32_t notify_next() override;
    void load(int place, const Cairo::RefPtr<Cairo::ImageSurface>& picture) override;
    std::uint32_t present_at(int place, int x, int y, std::uint64_t msc, MonoTime not_before) override;
    bool flush() override;
    [[nodiscard]] bool broken() const override;
    std::vector<PresentCompletion> take_completions() override;

  private:
    struct Connection;
    explicit XPresentRefresh(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> x_;
};

}  // namespace velantis

// The Wayland presentation's picture buffers: shared-memory buffers of the
// program's own, one for each loaded picture and one transparent pixel for
// between stimuli. A buffer lives while the compositor holds it, a commit
// waits to show it, or it is attached; a retired one (its place was loaded
// again) goes once none of these holds. Every call is made under the
// presentation's lock.
#pragma once

#include <cairomm/surface.h>
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velantis {

class WaylandBufferPool {
  public:
    struct Buffer {
        std::uint64_t id = 0;
        wl_buffer* buffer = nullptr;
        int width = 0;
        int height = 0;
        bool busy = false;     // the compositor holds it (not yet released)
        bool retired = false;  // replaced: destroyed once the compositor lets it go
    };

    WaylandBufferPool() = default;
    ~WaylandBufferPool();
    // Destroys every buffer now (before the event queue their releases
    // come on goes).
    void destroy_all();
    WaylandBufferPool(const WaylandBufferPool&) = delete;
    WaylandBufferPool& operator=(const WaylandBufferPool&) = delete;

    // A buffer of `picture` (RGB24 or ARGB32, shown opaque), or of one
    // transparent pixel when there is none; its release is heard by
    // `listener` with `data`. None when shared memory cannot be had (errno
    // says why).
    Buffer* make(wl_shm* shm, const Cairo::RefPtr<Cairo::ImageSurface>& picture,
                 const wl_buffer_listener* listener, void* data);
    // The buffer of a wl_buffer the compositor released; none when it is not
    // the pool's.
    Buffer* find(const wl_buffer* buffer) const;
    // The buffer of an id; none when it is gone.
    Buffer* find_id(std::uint64_t id) const;
    // Destroys a retired buffer nothing holds any more: not the compositor,
    // not the surface (`attached`), not a waiting commit (`waiting`).
    void destroy_if_unused(Buffer* buffer, const Buffer* attached, bool waiting);

  private:
    std::vector<std::unique_ptr<Buffer>> buffers_;
    std::uint64_t next_id_ = 1;
};

}  // namespace velantis

/*
 * Copies pictures into shared memory that the compositor reads too, and keeps a record of each
 * resulting wl_buffer until it may be destroyed. make() adds a record; find() and find_id() look
 * one up by proxy or number, and destroy_if_unused() drops it. Records sit behind unique_ptr, so a
 * Buffer* stays valid while others come and go, but dangles once its own record is erased.
 */
#include "platform/display/wayland_buffer_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace velantis {

WaylandBufferPool::~WaylandBufferPool() { destroy_all(); }

void WaylandBufferPool::destroy_all() {
    for (auto& b : buffers_) wl_buffer_destroy(b->buffer);
    buffers_.clear();
}

WaylandBufferPool::Buffer* WaylandBufferPool::make(wl_shm* shm,
                                                   const Cairo::RefPtr<Cairo::ImageSurface>& picture,
                                                   const wl_buffer_listener* listener, void* data) {
    const int width = picture ? picture->get_width() : 1;
    const int height = picture ? picture->get_height() : 1;
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = memfd_create("velantis-picture", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void* pixels = MAP_FAILED;
    // A new memory file is empty and must get its length before it is mapped: a 640 by 480 picture
    // has a stride of 2560 and takes 1,228,800 bytes.
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    if (picture) {
        // Drawing cairo still holds back must reach the image before its bytes are read directly.
        picture->flush();
        const unsigned char* from = picture->get_data();
        // Row by row, since cairo's stride may differ from the buffer's width * 4.
        for (int row = 0; row < height; ++row) {
            std::memcpy(static_cast<unsigned char*>(pixels) + static_cast<std::size_t>(row) * stride,
                        from + static_cast<std::ptrdiff_t>(row) * picture->get_stride(), stride);
        }
    } else {
        std::memset(pixels, 0, size);  // one transparent pixel
    }
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    ::close(fd);
    // A picture is shown opaque; the blank pixel is transparent.
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride,
                                                  picture ? WL_SHM_FORMAT_XRGB8888 : WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive at the compositor, so the proxy and the descriptor
    // can go already.
    wl_shm_pool_destroy(pool);
    wl_buffer_add_listener(buffer, listener, data);
    buffers_.push_back(std::make_unique<Buffer>(Buffer{next_id_++, buffer, width, height}));
    return buffers_.back().get();
}

WaylandBufferPool::Buffer* WaylandBufferPool::find(const wl_buffer* buffer) const {
    const auto found = std::find_if(buffers_.begin(), buffers_.end(),
                                    [buffer](const auto& b) { return b->buffer == buffer; });
    return found == buffers_.end() ? nullptr : found->get();
}

WaylandBufferPool::Buffer* WaylandBufferPool::find_id(std::uint64_t id) const {
    const auto found =
        std::find_if(buffers_.begin(), buffers_.end(), [id](const auto& b) { return b->id == id; });
    return found == buffers_.end() ? nullptr : found->get();
}

void WaylandBufferPool::destroy_if_unused(Buffer* buffer, const Buffer* attached, bool waiting) {
    if (buffer == nullptr || !buffer->retired || buffer->busy || buffer == attached || waiting) return;
    wl_buffer_destroy(buffer->buffer);
    std::erase_if(buffers_, [buffer](const auto& b) { return b.get() == buffer; });
}

}  // namespace velantis

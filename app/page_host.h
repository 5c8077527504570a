// What a page controller may ask of the window that holds it. Pages never
// reach each other: they follow the run, and ask the window to bring a page
// to the front.
#pragma once

#include <gtkmm/window.h>

namespace velantis {

enum class Page { Experiment = 0, Data = 1, Options = 2, About = 3 };

class PageHost {
  public:
    virtual void show_page(Page page) = 0;
    // The window, as the parent of the page's message boxes.
    virtual Gtk::Window& window() = 0;

  protected:
    ~PageHost() = default;
};

}  // namespace velantis

// A window put together like the program's pages (a label, an entry, a button,
// a table on a list store and a drawn scene with a caption), shown until it
// has been drawn and then closed, so that the toolkit fills its caches as it
// does for the program. With --extra-ref the scene hands its caption's layout
// to the C interface with a reference that nobody gives back: the layout,
// allocated inside the toolkit's libraries, is never freed, and LeakSanitizer
// has to report it.
//   lsan_probe [--extra-ref]
#include <gtkmm.h>
#include <pango/pangocairo.h>

#include <iostream>
#include <string>
#include <string_view>

namespace {

class Columns : public Gtk::TreeModelColumnRecord {
  public:
    Columns() { add(text); }
    Gtk::TreeModelColumn<Glib::ustring> text;
};

// A disc with a caption under it. gobj_copy() takes a reference for the
// caller; pango_cairo_show_layout() takes none.
[[gnu::noinline]] void draw_scene(Gtk::Widget& scene, const Cairo::RefPtr<Cairo::Context>& cr,
                                  bool extra_ref) {
    const int width = scene.get_allocated_width();
    const int height = scene.get_allocated_height();
    cr->set_source_rgb(0.2, 0.4, 0.8);
    cr->arc(width / 2.0, height / 2.0, height / 4.0, 0, 2 * G_PI);
    cr->fill();
    auto caption = scene.create_pango_layout("Press both buttons");
    cr->move_to(10, height - 30);
    pango_cairo_show_layout(cr->cobj(), extra_ref ? caption->gobj_copy() : caption->gobj());
}

}  // namespace

int main(int argc, char** argv) {
    const bool extra_ref = argc == 2 && std::string_view(argv[1]) == "--extra-ref";
    if (argc > 2 || (argc == 2 && !extra_ref)) {
        std::cerr << "usage: lsan_probe [--extra-ref]\n";
        return 2;
    }
    int gtk_argc = 1;
    if (!gtk_init_check(&gtk_argc, &argv)) {
        std::cerr << "lsan_probe: cannot open the display\n";
        return 1;
    }
    auto app = Gtk::Application::create("org.velantis.LsanProbe", Gio::APPLICATION_NON_UNIQUE);

    Gtk::Window window;
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 6);
    Gtk::Label title("Recorded rows");
    Gtk::Entry entry;
    Gtk::Button button("Copy");
    Columns columns;
    auto store = Gtk::ListStore::create(columns);
    for (int row = 1; row <= 3; ++row) (*store->append())[columns.text] = "row " + std::to_string(row);
    Gtk::TreeView table(store);
    table.append_column("Value", columns.text);
    Gtk::DrawingArea scene;
    scene.set_size_request(200, 150);
    entry.set_text("12,5");
    box.pack_start(title, Gtk::PACK_SHRINK);
    box.pack_start(entry, Gtk::PACK_SHRINK);
    box.pack_start(button, Gtk::PACK_SHRINK);
    box.pack_start(table);
    box.pack_start(scene);
    window.add(box);
    window.set_default_size(400, 400);

    // Closed once the scene has been drawn.
    bool drawn = false;
    scene.signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context>& cr) {
        draw_scene(scene, cr, extra_ref);
        if (!drawn) {
            drawn = true;
            Glib::signal_idle().connect_once([&window] { window.hide(); });
        }
        return true;
    });
    auto give_up = Glib::signal_timeout().connect_seconds(
        [&window] {
            std::cerr << "lsan_probe: the scene was not drawn within 60 s\n";
            window.hide();
            return false;
        },
        60);
    window.show_all();
    app->run(window);
    give_up.disconnect();
    if (!drawn) return 1;
    std::cout << "window drawn and closed" << std::endl;
    return 0;
}

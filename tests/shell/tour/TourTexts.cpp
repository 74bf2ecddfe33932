/*
 * Finds out what running programs show by walking their accessibility trees over AT-SPI. A reading
 * begins with a fresh Reader, which readApplications fills from the trees of the applications
 * whose names match, and then from the popup menus the session's PopupWatch has gathered. The
 * waiting calls repeat that whole reading until it yields what they look for or the deadline
 * passes. The watch and its menu list are shared by all readings, so a session has to be running
 * before a menu opens for that menu to be heard of.
 */
#include "tests/shell/tour/TourTexts.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

namespace tour {

namespace {

// The deepest a window's objects go; a deeper tree is a page's, not worth more.
constexpr int kDepth = 40;

// Gathers the results of one walk. The texts, the place and the focus flag only add up and are not
// reset, so a new reading needs a new Reader.
struct Reader
{
    std::vector<std::string> texts;
    std::set<std::string> seen;
    // Looked for: the name of an object and where it was found.
    std::string wanted;
    // A later match overwrites an earlier one, so the value left after the walk belongs to the
    // last match that had a size.
    std::optional<Rect> found;
    // Whether a shown field that takes typing has the keyboard focus.
    bool typingFocused = false;

    // Trailing spaces and line ends go first, so "Save \n" and "Save" count as one text. The set
    // drops repeats while the vector keeps the order of first sight, and a text that ends up empty
    // is left out.
    void add(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (!text.empty() && seen.insert(text).second)
            texts.push_back(std::move(text));
    }

    void locate(AtspiAccessible* object)
    {
        GError* error = nullptr;
        AtspiComponent* component = atspi_accessible_get_component_iface(object);
        if (!component)
            return;
        // An object without a width or height leaves an earlier find in place, so an unlaid-out
        // namesake can't replace a visible one.
        if (AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
            if (extents->width > 0 && extents->height > 0)
                found = Rect{extents->x, extents->y, extents->width, extents->height};
            g_free(extents);
        }
        g_clear_error(&error);
        g_object_unref(component);
    }

    // Goes depth first: the object's own name and text come before those of its children. Depth 0
    // is an application, depth 1 a window or a popup menu.
    void read(AtspiAccessible* object, int depth)
    {
        GError* error = nullptr;
        AtspiStateSet* states = atspi_accessible_get_state_set(object);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (showing && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) &&
            atspi_state_set_contains(states, ATSPI_STATE_EDITABLE) &&
            atspi_state_set_contains(states, ATSPI_STATE_ENABLED))
            typingFocused = true;
        if (states)
            g_object_unref(states);
        // The top two levels are read whatever their state, since an application object is no
        // visible thing itself. From depth 2 on, an object that isn't showing ends the walk there,
        // and its whole subtree is left out.
        if (depth > 1 && !showing)
            return;
        if (gchar* name = atspi_accessible_get_name(object, &error)) {
            // The name is compared as it came, before add trims it, and even when the same text
            // was already seen; otherwise a second object with that name could not be located.
            if (!wanted.empty() && wanted == name)
                locate(object);
            add(name);
            g_free(name);
        }
        // Clearing also sets the pointer back to null, which GLib requires before the same
        // variable takes the next call's error.
        g_clear_error(&error);
        if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
            if (gchar* content = atspi_text_get_text(text, 0, -1, &error)) {
                add(content);
                g_free(content);
            }
            g_clear_error(&error);
            g_object_unref(text);
        }
        const int children = atspi_accessible_get_child_count(object, &error);
        g_clear_error(&error);
        // Objects at depth 40 are still read themselves, but their children are not. A count of
        // zero or less runs no pass.
        for (int index = 0; index < children && depth < kDepth; ++index) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(object, index, &error);
            g_clear_error(&error);
            if (child) {
                read(child, depth + 1);
                g_object_unref(child);
            }
        }
    }
};

// A menu that pops up is no child of its application (Qt leaves popups out of the tree); it is heard of when it
// shows, as a screen reader hears of it.
class PopupWatch
{
public:
    PopupWatch()
    {
        // The library has to be initialised before a listener can be made and registered.
        atspi_init();
        listener_ = atspi_event_listener_new_simple(&PopupWatch::heard, nullptr);
        atspi_event_listener_register(listener_, "object:state-changed:showing", nullptr);
    }
    ~PopupWatch()
    {
        // The order matters: first no more events, then the references the list holds, and the
        // library last, as the objects belong to it.
        atspi_event_listener_deregister(listener_, "object:state-changed:showing", nullptr);
        g_object_unref(listener_);
        for (AtspiAccessible* menu : popups())
            g_object_unref(menu);
        popups().clear();
        // Off the session's buses: the next session may run on others.
        atspi_exit();
    }
    // A copy would deregister and release the same listener a second time.
    PopupWatch(const PopupWatch&) = delete;
    PopupWatch& operator=(const PopupWatch&) = delete;

    // The menus shown now, after the events that came.
    std::vector<AtspiAccessible*> shown()
    {
        // Events arrive through the default main context, so they are handed out here until none
        // is waiting; FALSE keeps the call from blocking. The vector returned is a copy, but its
        // pointers still rest on the list's references, so callers must not release them.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return popups();
    }

private:
    // The callback gets the event and no user data, so it can't reach an instance; the list is
    // static for that reason.
    static std::vector<AtspiAccessible*>& popups()
    {
        static std::vector<AtspiAccessible*> list;
        return list;
    }

    struct EventFree
    {
        void operator()(AtspiEvent* event) const { g_boxed_free(ATSPI_TYPE_EVENT, event); }
    };

    // Each event is the listener's own, to free once heard.
    static void heard(const AtspiEvent* heardEvent)
    {
        // The owner frees the event on the early return as well as at the end.
        const std::unique_ptr<AtspiEvent, EventFree> event(const_cast<AtspiEvent*>(heardEvent));
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(event->source, &error);
        g_clear_error(&error);
        if (role != ATSPI_ROLE_POPUP_MENU && role != ATSPI_ROLE_MENU)
            return;
        auto& list = popups();
        const auto known = std::find(list.begin(), list.end(), event->source);
        // A nonzero detail1 says the state was gained, zero that it was lost. A repeated gain adds
        // nothing, and a loss of an unknown menu is ignored. The list takes a reference of its own
        // because the event is freed on return.
        if (event->detail1 && known == list.end()) {
            list.push_back(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
        } else if (!event->detail1 && known != list.end()) {
            g_object_unref(*known);
            list.erase(known);
        }
    }

    AtspiEventListener* listener_ = nullptr;
};

std::unique_ptr<PopupWatch>& session()
{
    static std::unique_ptr<PopupWatch> watch;
    return watch;
}

// A popup's event names only the menu, so its application is looked up to tell whose menu it is.
// An application that is gone or has no name counts as no match.
bool ofApplication(AtspiAccessible* object, const std::vector<std::string>& names)
{
    GError* error = nullptr;
    AtspiAccessible* application = atspi_accessible_get_application(object, &error);
    g_clear_error(&error);
    if (!application)
        return false;
    gchar* name = atspi_accessible_get_name(application, &error);
    g_clear_error(&error);
    const bool wanted = name && std::find(names.begin(), names.end(), std::string(name)) != names.end();
    g_free(name);
    g_object_unref(application);
    return wanted;
}

void readApplications(const std::vector<std::string>& names, Reader& reader)
{
    // A menu that was already open when the watch starts here sent its event earlier and is not in
    // the list.
    if (!session())
        session() = std::make_unique<PopupWatch>();
    GError* error = nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int applications = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    for (int index = 0; index < applications; ++index) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, index, &error);
        g_clear_error(&error);
        if (!application)
            continue;
        gchar* name = atspi_accessible_get_name(application, &error);
        g_clear_error(&error);
        if (name && std::find(names.begin(), names.end(), std::string(name)) != names.end())
            reader.read(application, 0);
        g_free(name);
        g_object_unref(application);
    }
    g_object_unref(desktop);
    // The menus last: they are the newest.
    for (AtspiAccessible* menu : session()->shown())
        if (ofApplication(menu, names))
            reader.read(menu, 1);
}

} // namespace

// Call this with no session running: the assignment builds the new watch before it destroys an old
// one, whose destructor empties the shared list and calls atspi_exit.
void Texts::beginSession()
{
    session() = std::make_unique<PopupWatch>();
}

void Texts::endSession()
{
    session().reset();
}

std::vector<std::string> Texts::shownBy(const std::vector<std::string>& names)
{
    Reader reader;
    readApplications(names, reader);
    return reader.texts;
}

std::optional<Rect> Texts::whereIs(const std::vector<std::string>& names, const std::string& name,
                                   std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    // The first reading happens even when `within` is zero. With 600 ms and quick readings, they
    // fall near 0, 250 and 500 ms; the check at 750 ms ends the loop. The deadline is only looked
    // at between readings, so the call can last somewhat longer than asked.
    do {
        Reader reader;
        reader.wanted = name;
        readApplications(names, reader);
        if (reader.found)
            return reader.found;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool Texts::waitForTypingField(const std::vector<std::string>& names, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        Reader reader;
        readApplications(names, reader);
        if (reader.typingFocused)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The text has to lie within one object's name or content; words spread over two objects are not
// joined. As shown texts are trimmed, a search for "Done " doesn't match an object that shows just
// that.
bool Texts::waitForText(const std::vector<std::string>& names, const std::string& text,
                        std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        for (const auto& shown : shownBy(names))
            if (shown.find(text) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace tour

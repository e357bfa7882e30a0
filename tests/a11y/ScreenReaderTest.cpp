// The built program as a screen reader meets it: its windows read through
// AT-SPI (libatspi, the library screen readers use) on a D-Bus session with
// the AT-SPI registry, which CTest starts around this program with
// dbus-run-session inside xvfb-run. Each control's name and role, the fields'
// labels, and a whole Add and an Update done through the accessible
// interfaces alone.
#include "tests/sitedb/ListFixtures.h"
#include "tests/app/RealWindowSupport.h"
#include "listfile/TListViewExUnit.h"
#include "tests/support/TestSupport.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Node = std::unique_ptr<AtspiAccessible, Unref>;

// A libatspi text, freed here; what an error says in its place.
std::string Take(gchar* text, GError* error)
{
    std::string out;
    if (error) {
        out = std::string("<error: ") + error->message + ">";
        g_error_free(error);
    }
    if (text)
        out = text;
    g_free(text);
    return out;
}

std::string Name(AtspiAccessible* node)
{
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(node, &error);
    return Take(name, error);
}

std::string Role(AtspiAccessible* node)
{
    GError* error = nullptr;
    gchar* role = atspi_accessible_get_role_name(node, &error);
    return Take(role, error);
}

// How a node reads in a failure message and in the expected tables.
std::string Describe(AtspiAccessible* node) { return Role(node) + " '" + Name(node) + "'"; }

std::vector<Node> Children(AtspiAccessible* node)
{
    std::vector<Node> out;
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr))
            out.emplace_back(child);
    return out;
}

std::vector<std::string> Described(const std::vector<Node>& nodes)
{
    std::vector<std::string> out;
    for (const Node& node : nodes)
        out.push_back(Describe(node.get()));
    return out;
}

bool Showing(AtspiAccessible* node)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    return showing;
}

// The targets of one kind of relation, each as "role 'name'".
std::vector<std::string> Related(AtspiAccessible* node, AtspiRelationType type, Node* first = nullptr)
{
    std::vector<std::string> out;
    GArray* relations = atspi_accessible_get_relation_set(node, nullptr);
    if (!relations)
        return out;
    for (guint i = 0; i < relations->len; ++i) {
        AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
        if (atspi_relation_get_relation_type(relation) == type)
            for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
                Node target(atspi_relation_get_target(relation, t));
                out.push_back(Describe(target.get()));
                if (first && !*first)
                    *first = std::move(target);
            }
        g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
    return out;
}

// The first node below `root` (depth first) with this role and name.
Node Find(AtspiAccessible* root, const std::string& role, const std::string& name)
{
    for (Node& child : Children(root)) {
        if (Role(child.get()) == role && Name(child.get()) == name)
            return std::move(child);
        if (Node found = Find(child.get(), role, name))
            return found;
    }
    return nullptr;
}

// Lets libatspi take in the events that keep its cache in step before each
// question, until the condition holds or the limit has passed.
bool WaitForAtspi(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    return WaitUntil(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return condition();
        },
        limit, std::chrono::milliseconds(100));
}

// Does the named accessible action, as a screen reader's "activate" does.
testing::AssertionResult DoAction(AtspiAccessible* node, const std::string& action)
{
    AtspiAction* actions = atspi_accessible_get_action_iface(node);
    if (!actions)
        return testing::AssertionFailure() << Describe(node) << " has no actions";
    const gint count = atspi_action_get_n_actions(actions, nullptr);
    std::string names;
    for (gint i = 0; i < count; ++i) {
        const std::string name = Take(atspi_action_get_action_name(actions, i, nullptr), nullptr);
        if (name == action) {
            GError* error = nullptr;
            const bool done = atspi_action_do_action(actions, i, &error);
            const std::string message = Take(nullptr, error);
            g_object_unref(actions);
            if (!done)
                return testing::AssertionFailure() << action << " on " << Describe(node) << " failed " << message;
            return testing::AssertionSuccess();
        }
        names += " " + name;
    }
    g_object_unref(actions);
    return testing::AssertionFailure() << Describe(node) << " has no action " << action << ", only" << names;
}

// The program in real windows, read and driven through AT-SPI only.
class ScreenReader : public RealWindow {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        RealWindow::SetUp();
        if (HasFatalFailure())
            return;
        atspi_init();
        // Calls to a program busy on a loaded machine get time to answer, but
        // a hung one ends the test.
        atspi_set_timeout(10000, 20000);
    }

    // Starts the program with the given list and waits for its main window
    // to show on the accessibility bus.
    void Start(const PlainList& sites)
    {
        WriteFileBytes(dir.File("sitedb.dat"), ListFile(sites, true));
        // Qt exposes its tree on the bus without asking the desktop's
        // settings whether a screen reader runs.
        program = Spawn({dir.File("quorvel")}, "/", {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
        ASSERT_TRUE(WaitForAtspi([&] { return (app = ApplicationOf(program)) != nullptr; }, 30s))
            << "the program never joined the accessibility bus";
        ASSERT_TRUE(WaitForAtspi([&] { return (main = ShowingWindow("Quorvel")) != nullptr; }, 20s))
            << "no main window on the accessibility bus";
    }

    static Node ApplicationOf(pid_t pid)
    {
        Node desktop(atspi_get_desktop(0));
        for (Node& child : Children(desktop.get()))
            if (atspi_accessible_get_process_id(child.get(), nullptr) == static_cast<guint>(pid))
                return std::move(child);
        return nullptr;
    }

    // The program's window of this title that is on the screen, as a frame.
    Node ShowingWindow(const std::string& title) const
    {
        for (Node& child : Children(app.get()))
            if (Role(child.get()) == "frame" && Name(child.get()) == title && Showing(child.get()))
                return std::move(child);
        return nullptr;
    }

    // Presses a button of the main window and waits for the window it opens.
    Node Open(const std::string& button, const std::string& title)
    {
        Node found;
        Node press = Find(main.get(), "push button", button);
        EXPECT_TRUE(press) << "no \"" << button << "\" button";
        if (!press)
            return nullptr;
        const testing::AssertionResult pressed = DoAction(press.get(), "Press");
        EXPECT_TRUE(pressed);
        if (!pressed)
            return nullptr;
        EXPECT_TRUE(WaitForAtspi([&] { return (found = ShowingWindow(title)) != nullptr; }, 20s))
            << "the " << title << " window never showed on the accessibility bus";
        return found;
    }

    // The field that the label with this text names, as a reader finds it.
    static Node FieldOf(AtspiAccessible* window, const std::string& label)
    {
        Node field;
        if (Node node = Find(window, "label", label))
            Related(node.get(), ATSPI_RELATION_LABEL_FOR, &field);
        return field;
    }

    Node app;
    Node main;
};

// An entry window as a reader meets it: its controls in the layout's order,
// and each field labelled by the label beside it, which says so from its
// side too, so that the label is read as the field's name.
void ExpectEntryWindow(AtspiAccessible* window, const std::string& command)
{
    EXPECT_EQ(Described(Children(window)), (std::vector<std::string>{
        "filler ''",
        "push button '" + command + "'", "push button 'Cancel'",
        "label 'Site Name:'", "label 'Site URL:'",
        "text 'Site Name:'", "text 'Site URL:'",
    }));
    struct Pair {
        const char* label;
        int field; // index of the field among the window's children
    };
    const std::vector<Node> children = Children(window);
    for (const Pair& pair : {Pair{"Site Name:", 5}, Pair{"Site URL:", 6}}) {
        SCOPED_TRACE(pair.label);
        if (children.size() <= static_cast<size_t>(pair.field))
            return;
        AtspiAccessible* field = children[static_cast<size_t>(pair.field)].get();
        Node label;
        EXPECT_EQ(Related(field, ATSPI_RELATION_LABELLED_BY, &label),
                  std::vector<std::string>{std::string("label '") + pair.label + "'"});
        if (!label)
            continue;
        Node labelled;
        EXPECT_EQ(Related(label.get(), ATSPI_RELATION_LABEL_FOR, &labelled),
                  std::vector<std::string>{std::string("text '") + pair.label + "'"});
        if (labelled) {
            EXPECT_EQ(atspi_accessible_get_index_in_parent(labelled.get(), nullptr), pair.field)
                << "the label names another field";
        }
    }
}

// What a field holds, through the accessible text interface.
std::string TextOf(AtspiAccessible* field)
{
    AtspiText* text = atspi_accessible_get_text_iface(field);
    if (!text)
        return "<no text interface>";
    GError* error = nullptr;
    gchar* contents = atspi_text_get_text(text, 0, -1, &error);
    g_object_unref(text);
    return Take(contents, error);
}

// Types into a field as a reader's "set text" does: through the accessible
// editable-text interface, with no key events.
testing::AssertionResult SetText(AtspiAccessible* field, const std::string& contents)
{
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(field);
    if (!editable)
        return testing::AssertionFailure() << Describe(field) << " cannot be edited";
    GError* error = nullptr;
    const bool set = atspi_editable_text_set_text_contents(editable, contents.c_str(), &error);
    g_object_unref(editable);
    if (!set)
        return testing::AssertionFailure() << "setting the text failed " << Take(nullptr, error);
    if (!WaitForAtspi([&] { return TextOf(field) == contents; }, 10s))
        return testing::AssertionFailure() << Describe(field) << " holds '" << TextOf(field) << "'";
    return testing::AssertionSuccess();
}

// The list file once it holds `expected`, or as it is when the wait ends.
PlainList SavedOnceItHolds(const std::string& path, const PlainList& expected)
{
    VectorList saved;
    WaitForAtspi([&] {
        saved.items.clear();
        return ListViewLoadFromFile(&saved, path) && saved.items == expected;
    }, 20s);
    return saved.items;
}

TEST_F(ScreenReader, EveryControlOfTheMainAndAddSiteWindowsHasTheNameItShows)
{
    ASSERT_NO_FATAL_FAILURE(Start({{"One", {"http://one.example/"}}, {"Zwei \xC3\xBC", {"http://2.example/"}}}));

    // In the layout's order: the bevels are fillers without a name, which
    // screen readers pass over; everything else says what it shows.
    EXPECT_EQ(Described(Children(main.get())), (std::vector<std::string>{
        "filler ''", "filler ''", "filler ''",
        "push button 'Add New'", "push button 'Delete Entry'",
        "filler ''",
        "push button 'Edit Entry'", "push button 'Visit Site'",
        "push button 'Export all to html file'", "push button 'Delete All'",
        "filler ''", "filler ''",
        "label 'Currently 2 sites in the database'",
        "image 'Quorvel'",
        "table 'Sites'",
    }));

    // The list's headers and cells as a sighted user reads them, row by row.
    Node list = Find(main.get(), "table", "Sites");
    ASSERT_TRUE(list);
    std::vector<std::string> cells;
    for (const Node& child : Children(list.get())) {
        const std::string role = Role(child.get());
        if (role == "table column header" || role == "table cell")
            cells.push_back(Describe(child.get()));
    }
    EXPECT_EQ(cells, (std::vector<std::string>{
        "table column header 'Site Name'", "table column header 'Site URL'",
        "table cell 'One'", "table cell 'http://one.example/'",
        "table cell 'Zwei \xC3\xBC'", "table cell 'http://2.example/'",
    }));

    Node addSite = Open("Add New", "Add Site");
    ASSERT_TRUE(addSite);
    ExpectEntryWindow(addSite.get(), "Add");
}

TEST_F(ScreenReader, AWholeAddThroughTheAccessibleInterfacesAloneIsSaved)
{
    const PlainList before = {{"One", {"http://one.example/"}}};
    ASSERT_NO_FATAL_FAILURE(Start(before));
    Node addSite = Open("Add New", "Add Site");
    ASSERT_TRUE(addSite);

    // The fields as a screen reader finds them: through their labels.
    const std::string name = "Caf\xC3\xA9 by reader";
    const std::string url = "http://reader.example/?a=1&b=2";
    for (const auto& [label, text] : {std::pair{"Site Name:", name}, std::pair{"Site URL:", url}}) {
        SCOPED_TRACE(label);
        Node field = FieldOf(addSite.get(), label);
        ASSERT_TRUE(field) << "the label names no field";
        ASSERT_TRUE(SetText(field.get(), text));
    }
    Node add = Find(addSite.get(), "push button", "Add");
    ASSERT_TRUE(add);
    ASSERT_TRUE(DoAction(add.get(), "Press"));

    PlainList expected = before;
    expected.push_back({name, {url}});
    EXPECT_EQ(SavedOnceItHolds(dir.File("sitedb.dat"), expected), expected) << "sitedb.dat does not hold the new site";

    // What the reader is told afterwards: the window is gone, the count label
    // reads the new count, and the list holds the new row.
    EXPECT_TRUE(WaitForAtspi([&] { return !ShowingWindow("Add Site"); }, 10s)) << "the Add Site window stayed";
    const auto countLabel = [&] {
        for (const Node& child : Children(main.get()))
            if (Role(child.get()) == "label")
                return Name(child.get());
        return std::string("<none>");
    };
    EXPECT_TRUE(WaitForAtspi([&] { return countLabel() == "Currently 2 sites in the database"; }, 10s))
        << "the count label reads '" << countLabel() << "'";
    Node list = Find(main.get(), "table", "Sites");
    ASSERT_TRUE(list);
    EXPECT_TRUE(WaitForAtspi([&] { return Find(list.get(), "table cell", name) != nullptr; }, 10s))
        << "the list shows no row of the new site";
}

TEST_F(ScreenReader, EditSiteShowsTheSelectedSiteUnderItsLabelsAndUpdatesIt)
{
    const PlainList before = {{"One", {"http://one.example/"}}, {"Two", {"http://two.example/"}}};
    ASSERT_NO_FATAL_FAILURE(Start(before));

    // A reader selects a row through its cell's own action.
    Node list = Find(main.get(), "table", "Sites");
    ASSERT_TRUE(list);
    Node cell = Find(list.get(), "table cell", "Two");
    ASSERT_TRUE(cell);
    ASSERT_TRUE(DoAction(cell.get(), "Toggle"));
    Node editSite = Open("Edit Entry", "Edit Site");
    ASSERT_TRUE(editSite) << "no row was selected, or Edit Site did not open";
    ExpectEntryWindow(editSite.get(), "Update");

    Node nameField = FieldOf(editSite.get(), "Site Name:");
    Node urlField = FieldOf(editSite.get(), "Site URL:");
    ASSERT_TRUE(nameField && urlField);
    EXPECT_EQ(TextOf(nameField.get()), "Two");
    EXPECT_EQ(TextOf(urlField.get()), "http://two.example/");

    ASSERT_TRUE(SetText(urlField.get(), "http://2.example/"));
    Node update = Find(editSite.get(), "push button", "Update");
    ASSERT_TRUE(update);
    ASSERT_TRUE(DoAction(update.get(), "Press"));
    const PlainList expected = {{"One", {"http://one.example/"}}, {"Two", {"http://2.example/"}}};
    EXPECT_EQ(SavedOnceItHolds(dir.File("sitedb.dat"), expected), expected);
    EXPECT_TRUE(WaitForAtspi([&] { return !ShowingWindow("Edit Site"); }, 10s)) << "the Edit Site window stayed";
}

} // namespace

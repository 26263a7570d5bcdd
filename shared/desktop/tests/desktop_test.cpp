/*
 * Runs the desktop functions against a real SQLite file and checks their effect through a later
 * query, a second connection or plain SQLite calls. The DesktopTest fixture opens the system
 * desktop in a test root before the test body runs; ClassLibraryTest adds an environment variable
 * through which the test class library logs the items it is handed. The threaded test uses neither
 * fixture, since a connection belongs to one thread and its threads open their own. Program starts
 * are caught by a replaced session starter, so the program test launches nothing.
 */
#include "shared/desktop/desktop.h"

#include "platform/paths.h"
#include "platform/session.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace qv {
namespace {

using test::readFile;

// Gives a test its own root and an open desktop in it. A test may reset or reopen desktop, but
// must then check it before use.
class DesktopTest : public testing::Test {
protected:
    // The open sits in SetUp and not in a constructor because ASSERT_TRUE returns from the
    // function it stands in; when it fails here, the test body is skipped and no test runs on a
    // null desktop.
    void SetUp() override {
        std::string error;
        desktop = Desktop::openSystemDesktop(&error);
        ASSERT_TRUE(desktop) << error;
    }

    // Asks for replacement, so a second call with the same id makes a new folder with a new handle
    // instead of failing. Returns 0 on failure, which callers check where the handle matters.
    ObjectHandle createFolder(const std::string& id) {
        return WinCreateObject(*desktop, "WPFolder", "Folder", "OBJECTID=" + id, kDesktopObjectId,
                               CO_REPLACEIFEXISTS);
    }

    // Must stay declared before desktop: members are destroyed in reverse order, so the connection
    // closes while its root still exists.
    test::ScopedRoot root;
    std::unique_ptr<Desktop> desktop;
};

TEST_F(DesktopTest, DatabaseIsPrivateAndPersists) {
    const ObjectHandle folder = createFolder("<QV_FOLDER>");
    ASSERT_NE(folder, 0u);
    struct stat info {};
    ASSERT_EQ(::stat(Desktop::systemDesktopPath().c_str(), &info), 0);
    // st_mode also carries the file type, so the mask leaves the permission bits: 0100600 & 0777
    // is 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Opened while the first connection is still open; getting the same handle shows that the
    // folder was committed to the file and is not state of one connection.
    auto second = Desktop::openSystemDesktop();
    ASSERT_TRUE(second);
    EXPECT_EQ(WinQueryObject(*second, "<QV_FOLDER>"), folder);
}

// Two kinds of foreign file must be refused: one that is no SQLite database, and a sound SQLite
// database whose tables are not a desktop's.
TEST_F(DesktopTest, ForeignDatabaseIsRefused) {
    const auto foreign = root.path() / "foreign.db";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // open below.
    std::ofstream(foreign) << "not a database at all, just some text that is long enough";
    std::string error;
    EXPECT_FALSE(Desktop::open(foreign, &error));
    EXPECT_FALSE(error.empty());

    const auto otherDatabase = root.path() / "other.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(otherDatabase.c_str(), &db), SQLITE_OK);
    // The table turns the empty file into a database that belongs to something else. An empty file
    // would not do, as open creates a desktop where none exists.
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Cleared so that the text searched below can come from the second refusal alone.
    error.clear();
    EXPECT_FALSE(Desktop::open(otherDatabase, &error));
    EXPECT_NE(error.find("not a desktop"), std::string::npos) << error;
}

TEST_F(DesktopTest, QueryFindsObjectsByExactId) {
    EXPECT_NE(WinQueryObject(*desktop, kDesktopObjectId), 0u);
    const ObjectHandle folder = createFolder("<QV_FOLDER>");
    ASSERT_NE(folder, 0u);
    EXPECT_EQ(WinQueryObject(*desktop, "<QV_FOLDER>"), folder);
    // A trailing ';' as left by a careless split of a setup string must not match, and an empty id
    // finds nothing rather than some object without an id.
    EXPECT_EQ(WinQueryObject(*desktop, "<QV_FOLDER>;"), 0u);
    EXPECT_EQ(WinQueryObject(*desktop, "<NOTHING>"), 0u);
    EXPECT_EQ(WinQueryObject(*desktop, ""), 0u);
}

// Follows three handles, first < second < third, through destruction, reopening and a new database
// file. Ids may be used again, handles may not.
TEST_F(DesktopTest, HandlesAreNeverReused) {
    const ObjectHandle first = createFolder("<A>");
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(WinDestroyObject(*desktop, first));
    EXPECT_FALSE(queryObjectInfo(*desktop, first));
    EXPECT_FALSE(WinSetObjectData(*desktop, first, "OPEN=DEFAULT"));

    // Neither a new object nor a reopened desktop gets the old handle back.
    const ObjectHandle second = createFolder("<A>");
    // Greater, not just different: the highest handle has just been freed, and numbering by
    // highest plus one would hand it out again. If first was 5, second must be 6 or more.
    EXPECT_GT(second, first);
    ASSERT_TRUE(WinDestroyObject(*desktop, second));
    // The new connection opens before the assignment closes the old one, so for a moment both are
    // open on the same file.
    desktop = Desktop::openSystemDesktop();
    ASSERT_TRUE(desktop);
    const ObjectHandle third = createFolder("<B>");
    EXPECT_GT(third, second);

    // Nor does a desktop made anew in the same root, the old one removed with its journal.
    desktop.reset();
    // The connection is closed first, since the files must not vanish under it. remove returns
    // false for a file that is not there, so a journal SQLite has already cleaned up does no harm.
    // Other files in the root stay, among them the handle mark that keeps the numbering going.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(Desktop::systemDesktopPath().string() + suffix);
    desktop = Desktop::openSystemDesktop();
    ASSERT_TRUE(desktop);
    EXPECT_GT(createFolder("<C>"), third);
}

// The highest handle given out is also marked in a file beside the database. When that mark cannot
// be read, creation has to fail, because guessing a number could reuse a handle.
TEST_F(DesktopTest, ADamagedHandleMarkRefusesNewObjects) {
    const std::filesystem::path mark = root.path() / "objecthandles";
    ASSERT_NE(createFolder("<A>"), 0u);
    // Opening the stream truncates the file, so "12x" is all it holds; a parser that stopped at
    // the first letter would wrongly accept 12.
    std::ofstream(mark) << "12x\n";
    EXPECT_EQ(createFolder("<B>"), 0u);
    // The error names the mark's path, so whoever reads it can find the damaged file.
    EXPECT_NE(desktop->lastError().find(mark.string()), std::string::npos) << desktop->lastError();
    EXPECT_EQ(WinQueryObject(*desktop, "<B>"), 0u);
}

TEST_F(DesktopTest, FoldersHoldingObjectsAndTheDesktopStay) {
    const ObjectHandle folder = createFolder("<QV_FOLDER>");
    const ObjectHandle program = WinCreateObject(*desktop, "WPProgram", "P", "OBJECTID=<P>",
                                                 "<QV_FOLDER>", CO_REPLACEIFEXISTS);
    ASSERT_NE(program, 0u);
    // The order matters: the folder is refused while the program lies in it, goes once the program
    // is gone, and is unknown at the last call.
    EXPECT_FALSE(WinDestroyObject(*desktop, folder));
    EXPECT_FALSE(WinDestroyObject(*desktop, WinQueryObject(*desktop, kDesktopObjectId)));
    EXPECT_TRUE(WinDestroyObject(*desktop, program));
    EXPECT_TRUE(WinDestroyObject(*desktop, folder));
    EXPECT_FALSE(WinDestroyObject(*desktop, folder));
}

TEST_F(DesktopTest, FileIconIsTheIconBesideTheProgram) {
    const auto bin = root.path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "timekeep") << "program";
    std::ofstream(bin / "TIMEKEEP.ICO") << "icon";
    std::ofstream(bin / "log") << "program";
    EXPECT_EQ(WinLoadFileIcon(bin / "timekeep"), bin / "TIMEKEEP.ICO");
    // No TIMEKEEP.EXE exists here: the name is worked out from the path given, and the icon is
    // what must be present. The missing directory below gives an empty path and no exception.
    EXPECT_EQ(WinLoadFileIcon(bin / "TIMEKEEP.EXE"), bin / "TIMEKEEP.ICO");
    EXPECT_EQ(WinLoadFileIcon(bin / "log"), std::filesystem::path());
    EXPECT_EQ(WinLoadFileIcon(root.path() / "absent" / "timekeep"), std::filesystem::path());
}

TEST(DesktopConcurrencyTest, ConnectionsOnManyThreadsShareOneDesktop) {
    // A fresh root: the threads race to lay the database out, then create objects at once.
    test::ScopedRoot root;
    constexpr int kThreads = 4;
    constexpr int kObjectsEach = 25;
    // Sized before the threads start, so the outer vector never moves and each thread appends to
    // its own inner vector without a lock.
    std::vector<std::vector<ObjectHandle>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; made can be taken by reference because
        // the threads are joined before it ends.
        threads.emplace_back([t, &made] {
            auto desktop = Desktop::openSystemDesktop();
            // A thread that cannot open the desktop leaves its list empty, and the size check
            // after the join reports it.
            if (!desktop)
                return;
            // Ids are distinct across threads, such as "<F2_7>" for t = 2 and i = 7, so no
            // creation replaces another despite the flag.
            for (int i = 0; i < kObjectsEach; ++i)
                made[static_cast<std::size_t>(t)].push_back(WinCreateObject(
                    *desktop, "WPFolder", "F",
                    "OBJECTID=<F" + std::to_string(t) + "_" + std::to_string(i) + ">",
                    kDesktopObjectId, CO_REPLACEIFEXISTS));
        });
    }
    // The lists are read after all joins, which makes the threads' writes visible here.
    for (auto& thread : threads)
        thread.join();
    std::set<ObjectHandle> handles;
    for (const auto& list : made) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kObjectsEach));
        for (const ObjectHandle handle : list) {
            EXPECT_NE(handle, 0u);
            handles.insert(handle);
        }
    }
    // The set drops duplicates, so 4 * 25 = 100 entries mean that no handle was given out twice.
    EXPECT_EQ(handles.size(), static_cast<std::size_t>(kThreads * kObjectsEach));
}

TEST_F(DesktopTest, ReplaceIfExistsReplacesInsteadOfAdding) {
    const ObjectHandle first = createFolder("<QV_FOLDER>");
    const ObjectHandle program = WinCreateObject(*desktop, "WPProgram", "Old", "OBJECTID=<P>",
                                                 "<QV_FOLDER>", CO_REPLACEIFEXISTS);
    ASSERT_NE(program, 0u);
    // Stored so that the check on the replacement can tell dropped data from data carried over.
    ASSERT_TRUE(setObjectValue(*desktop, program, "name", "old data"));

    const ObjectHandle replaced = WinCreateObject(
        *desktop, "WPProgram", "New", "OBJECTID=<P>;exename=x", "<QV_FOLDER>", CO_REPLACEIFEXISTS);
    ASSERT_NE(replaced, 0u);
    EXPECT_NE(replaced, program);
    EXPECT_EQ(WinQueryObject(*desktop, "<P>"), replaced);
    // The id now leads to the new object, while the old handle leads nowhere, and the class still
    // counts one object.
    EXPECT_FALSE(queryObjectInfo(*desktop, program));
    EXPECT_EQ(objectsOfClass(*desktop, "WPProgram").size(), 1u);
    EXPECT_EQ(queryObjectInfo(*desktop, replaced)->title, "New");
    EXPECT_FALSE(queryObjectValue(*desktop, replaced, "name"));

    // Without the flag an existing id is refused and the object stays.
    EXPECT_EQ(WinCreateObject(*desktop, "WPProgram", "Third", "OBJECTID=<P>", "<QV_FOLDER>",
                              CO_FAILIFEXISTS),
              0u);
    EXPECT_EQ(WinQueryObject(*desktop, "<P>"), replaced);
    EXPECT_NE(createFolder("<QV_FOLDER>"), first);
}

TEST_F(DesktopTest, CreationFailures) {
    struct Row {
        const char* name;
        const char* className;
        const char* setup;
        const char* location;
    };
    // Each row has one thing wrong. "Batch" is not registered here, "<QV_FOLDER>" was not created,
    // and "exename" lacks its '=' although the item before it is well formed. The last row would
    // replace the desktop object itself.
    const Row rows[] = {
        {"unknown class", "Batch", "OBJECTID=<X>", kDesktopObjectId},
        {"desktop class", "WPDesktop", "OBJECTID=<X>", kDesktopObjectId},
        {"missing folder", "WPProgram", "OBJECTID=<X>", "<QV_FOLDER>"},
        {"malformed setup", "WPProgram", "OBJECTID=<X>;exename", kDesktopObjectId},
        {"replacing the desktop", "WPFolder", "OBJECTID=<WP_DESKTOP>", kDesktopObjectId},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WinCreateObject(*desktop, row.className, "T", row.setup, row.location,
                                  CO_REPLACEIFEXISTS),
                  0u);
        EXPECT_FALSE(desktop->lastError().empty());
    }
    // The first four rows share the id "<X>", so one lookup shows that none of them left an object
    // behind; the next line shows that the desktop object survived the last row.
    EXPECT_EQ(WinQueryObject(*desktop, "<X>"), 0u);
    EXPECT_NE(WinQueryObject(*desktop, kDesktopObjectId), 0u);
}

TEST_F(DesktopTest, SetupStringParsing) {
    struct Row {
        const char* name;
        const char* setup;
        std::optional<std::vector<SetupItem>> expected;
    };
    // An empty string is a valid setup with no items, unlike nullopt for a malformed one.
    // ";OBJECTID=<A>;;progtype=seperatewin;" cuts into five pieces, three of them empty, which
    // leaves two items. "parameters=a=b" splits at its first '=', so the value keeps the second.
    const Row rows[] = {
        {"empty", "", std::vector<SetupItem>{}},
        {"one", "OPEN=DEFAULT", std::vector<SetupItem>{{"OPEN", "DEFAULT"}}},
        {"several, empty items skipped", ";OBJECTID=<A>;;progtype=seperatewin;",
         std::vector<SetupItem>{{"OBJECTID", "<A>"}, {"progtype", "seperatewin"}}},
        {"empty value", "parameters=", std::vector<SetupItem>{{"parameters", ""}}},
        {"value holding '='", "parameters=a=b", std::vector<SetupItem>{{"parameters", "a=b"}}},
        {"no '='", "OPEN", std::nullopt},
        {"empty key", "=x", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseSetupString(row.setup), row.expected);
    }
}

TEST_F(DesktopTest, ObjectDataIsKeptAsGiven) {
    const ObjectHandle object =
        WinCreateObject(*desktop, "WPFolder", "F", "OBJECTID=<F>", kDesktopObjectId, 0);
    ASSERT_NE(object, 0u);
    const std::string command = "echo a=b; x=1 ; printf '%s\\n' \"c;d\"";
    // The length is given because a plain literal would end at the NUL: 4 + 1 + 3 = 8 bytes.
    const std::string binary("with\0nul", 8);
    ASSERT_TRUE(setObjectValue(*desktop, object, "command", command));
    ASSERT_TRUE(setObjectValue(*desktop, object, "binary", binary));
    ASSERT_TRUE(setObjectValue(*desktop, object, "empty", ""));
    EXPECT_EQ(queryObjectValue(*desktop, object, "command"), command);
    EXPECT_EQ(queryObjectValue(*desktop, object, "binary"), binary);
    // A key stored with an empty value is told apart from a key that was never stored, which gives
    // nullopt.
    EXPECT_EQ(queryObjectValue(*desktop, object, "empty"), "");
    EXPECT_FALSE(queryObjectValue(*desktop, object, "absent"));
    ASSERT_TRUE(setObjectValue(*desktop, object, "command", "true"));
    EXPECT_EQ(queryObjectValue(*desktop, object, "command"), "true");
    // The setup string is not where the data lives.
    EXPECT_EQ(queryObjectInfo(*desktop, object)->setup, "OBJECTID=<F>");
    EXPECT_FALSE(setObjectValue(*desktop, 999999, "command", "x"));

    // Several at once: each as one alone reads it, in the order asked, of this object only.
    const ObjectHandle other =
        WinCreateObject(*desktop, "WPFolder", "G", "OBJECTID=<G>", kDesktopObjectId, 0);
    // Here "absent" belongs to the other object and "Empty" differs from "empty" in case alone; a
    // query that ignored the handle or the case of keys would pick them up below.
    ASSERT_TRUE(setObjectValue(*desktop, other, "absent", "of another object"));
    ASSERT_TRUE(setObjectValue(*desktop, object, "Empty", "another case"));
    constexpr std::string_view keys[] = {"empty", "absent", "binary", "command"};
    EXPECT_EQ(queryObjectValues(*desktop, object, keys),
              (std::vector<std::optional<std::string>>{"", std::nullopt, binary, "true"}));
    // An unknown handle still gives one nullopt per key, 4 in all, so callers can index the result
    // by key position.
    EXPECT_EQ(queryObjectValues(*desktop, 999999, keys),
              (std::vector<std::optional<std::string>>(4, std::nullopt)));
}

// Reads made together see one state: another connection's change in between shows only after.
TEST_F(DesktopTest, ReadsMadeTogetherSeeOneStateOfTheDesktop) {
    const ObjectHandle object =
        WinCreateObject(*desktop, "WPFolder", "F", "OBJECTID=<F>", kDesktopObjectId, 0);
    ASSERT_TRUE(setObjectValue(*desktop, object, "name", "before"));
    // The change needs a connection of its own, as the body of readDesktopTogether must not write
    // through the desktop it reads.
    auto other = Desktop::openSystemDesktop();
    ASSERT_TRUE(other);
    std::vector<std::optional<std::string>> seen;
    readDesktopTogether(*desktop, [&] {
        // This read comes before the other connection's writes and so fixes the state that the
        // later reads must repeat.
        seen.push_back(queryObjectValue(*desktop, object, "name"));
        // In WAL mode a writer can commit while a reader holds its older state, so both calls
        // succeed inside the read transaction.
        EXPECT_TRUE(setObjectValue(*other, object, "name", "after"));
        EXPECT_TRUE(WinDestroyObject(*other, object));
        seen.push_back(queryObjectValue(*desktop, object, "name"));
        seen.push_back(queryObjectInfo(*desktop, object) ? "there" : "gone");
    });
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"before", "before", "there"}));
    // With the transaction over, the same query sees the committed removal.
    EXPECT_FALSE(queryObjectInfo(*desktop, object));
}

TEST_F(DesktopTest, OtherSetupItemsUpdateTheStoredSetup) {
    const ObjectHandle program = WinCreateObject(*desktop, "WPProgram", "P",
                                                 "OBJECTID=<P>;exename=old", kDesktopObjectId, 0);
    ASSERT_TRUE(WinSetObjectData(*desktop, program, "EXENAME=new;parameters=-x"));
    // EXENAME matches exename without regard to case: the value changes while the stored spelling
    // and position stay. parameters is new and goes to the end.
    EXPECT_EQ(queryObjectInfo(*desktop, program)->setup, "OBJECTID=<P>;exename=new;parameters=-x");
    EXPECT_FALSE(WinSetObjectData(*desktop, program, "broken"));
    EXPECT_FALSE(WinSetObjectData(*desktop, 0, "TIME=REDOO"));
}

// A folder has nothing to start or refresh, and both items must count as done, not as failures.
TEST_F(DesktopTest, FolderOpenDoesNothingAndSucceeds) {
    const ObjectHandle folder = createFolder("<F>");
    EXPECT_TRUE(WinSetObjectData(*desktop, folder, "OPEN=DEFAULT"));
    EXPECT_TRUE(WinSetObjectData(*desktop, folder, "TIME=REDOO"));
}

TEST_F(DesktopTest, ProgramObjectStartsItsProgramInASession) {
    // Owning strings, because the views the starter is given need not outlive its call.
    std::vector<std::pair<std::string, std::string>> started;
    setSessionStarterForTesting(
        [&](std::string_view program, std::string_view parameters, std::string_view) {
            started.emplace_back(program, parameters);
            return SessionResult{};
        });
    const ObjectHandle program = WinCreateObject(
        *desktop, "WPProgram", "Help",
        "OBJECTID=<QV_HELP>;progtype=seperatewin;exename=view.exe;parameters=qvbatch",
        kDesktopObjectId, 0);
    ASSERT_NE(program, 0u);
    // A refresh reaches the program object too but must not start its program; the empty list
    // proves it before the open is tried.
    EXPECT_TRUE(WinSetObjectData(*desktop, program, "TIME=REDOO"));
    EXPECT_TRUE(started.empty());
    // The starter above starts nothing, so the open is reported as failed.
    EXPECT_FALSE(WinSetObjectData(*desktop, program, "OPEN=DEFAULT"));
    // The starter refers to the local list, which ends with this test, so it must not stay
    // installed.
    setSessionStarterForTesting(nullptr);
    ASSERT_EQ(started.size(), 1u);
    // exename arrives as the program and parameters as its arguments, both as the setup string
    // wrote them.
    EXPECT_EQ(started[0].first, "view.exe");
    EXPECT_EQ(started[0].second, "qvbatch");
}

// Adds the log by which a test sees what reached the class library: the library runs in this
// process and looks the variable up at each item it is handed.
class ClassLibraryTest : public DesktopTest {
protected:
    std::filesystem::path callLog() const { return root.path() / "calls.log"; }
    // root is a base class member and thus already constructed when this initializer uses its
    // path.
    test::ScopedEnv logVariable{"QV_TEST_CLASS_LOG", (root.path() / "calls.log").string()};
};

TEST_F(ClassLibraryTest, RegistrationFailuresChangeNothing) {
    const auto text = root.path() / "batch.dll";
    std::ofstream(text) << "plain text\n";
    struct Row {
        const char* name;
        std::string className;
        std::filesystem::path library;
    };
    // The rows fail at successive stages: no file, a file that cannot be loaded, a library without
    // the table, a table naming "TestClass" when "Batch" was asked for, and a name reserved for a
    // built-in class.
    const Row rows[] = {
        {"missing file", "TestClass", root.path() / "absent.dll"},
        {"text file", "TestClass", text},
        {"library without a class table", "TestClass", QV_TEST_NOT_A_CLASS_LIBRARY},
        {"library of another class", "Batch", QV_TEST_CLASS_LIBRARY},
        {"built-in class", "WPFolder", QV_TEST_CLASS_LIBRARY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(WinRegisterObjectClass(*desktop, row.className, row.library));
        EXPECT_FALSE(desktop->lastError().empty());
        EXPECT_FALSE(registeredClassLibrary(*desktop, row.className));
    }
}

TEST_F(ClassLibraryTest, ReRegistrationTakesTheNewPath) {
    // A copy of the same library at a second path: both register equally well, so the stored path
    // alone tells which registration is in force.
    const auto copy = root.path() / "copy" / "class.dll";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(QV_TEST_CLASS_LIBRARY, copy);

    ASSERT_TRUE(WinRegisterObjectClass(*desktop, "TestClass", QV_TEST_CLASS_LIBRARY));
    EXPECT_EQ(registeredClassLibrary(*desktop, "TestClass"),
              std::filesystem::path(QV_TEST_CLASS_LIBRARY));
    ASSERT_TRUE(WinRegisterObjectClass(*desktop, "TestClass", copy));
    EXPECT_EQ(registeredClassLibrary(*desktop, "TestClass"), copy);
    // The installer's drive-letter path names the same file.
    const auto onDriveC = driveDirectory('C') / "qvbatch" / "batch.dll";
    std::filesystem::create_directories(onDriveC.parent_path());
    std::filesystem::copy_file(QV_TEST_CLASS_LIBRARY, onDriveC);
    ASSERT_TRUE(WinRegisterObjectClass(*desktop, "TestClass", "C:\\QVBATCH\\BATCH.DLL"))
        << desktop->lastError();
    EXPECT_EQ(registeredClassLibrary(*desktop, "TestClass"), onDriveC);
    ASSERT_TRUE(WinRegisterObjectClass(*desktop, "TestClass", copy));
    // A failed registration leaves the earlier one in force.
    EXPECT_FALSE(WinRegisterObjectClass(*desktop, "TestClass", root.path() / "absent.dll"));
    EXPECT_EQ(registeredClassLibrary(*desktop, "TestClass"), copy);
}

TEST_F(ClassLibraryTest, OpenAndRefreshGoToTheClassLibrary) {
    ASSERT_TRUE(WinRegisterObjectClass(*desktop, "TestClass", QV_TEST_CLASS_LIBRARY));
    const ObjectHandle object = WinCreateObject(*desktop, "TestClass", "T", "OBJECTID=<T>",
                                                kDesktopObjectId, CO_REPLACEIFEXISTS);
    ASSERT_NE(object, 0u);
    EXPECT_TRUE(WinSetObjectData(*desktop, object, "OPEN=DEFAULT"));
    // "other=1" is no item for the class; it goes into the stored setup string, so the log
    // expected below has no line for it.
    EXPECT_TRUE(WinSetObjectData(*desktop, object, "TIME=REDOO;other=1"));
    EXPECT_FALSE(WinSetObjectData(*desktop, object, "OPEN=FAIL"));
    const std::string h = std::to_string(object);
    // The library logs an item before judging its value, so the refused OPEN=FAIL is there as
    // well. For handle 7 the lines are "7 OPEN=DEFAULT", "7 TIME=REDOO" and "7 OPEN=FAIL".
    EXPECT_EQ(readFile(callLog()),
              h + " OPEN=DEFAULT\n" + h + " TIME=REDOO\n" + h + " OPEN=FAIL\n");
}

TEST_F(ClassLibraryTest, UnregisteredOrUnloadableClassFailsTheCall) {
    ASSERT_TRUE(WinRegisterObjectClass(*desktop, "TestClass", QV_TEST_CLASS_LIBRARY));
    const ObjectHandle object =
        WinCreateObject(*desktop, "TestClass", "T", "OBJECTID=<T>", kDesktopObjectId, 0);
    ASSERT_NE(object, 0u);

    // Registration refuses such libraries, so the class row is changed behind its back, as a
    // library removed or replaced after registration would leave it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Desktop::systemDesktopPath().c_str(), &db), SQLITE_OK);
    const auto text = root.path() / "broken.dll";
    std::ofstream(text) << "text";
    // The object and its class row remain, but the path now names a file that exists and cannot be
    // loaded.
    const std::string pointAtText =
        "UPDATE classes SET library = '" + text.string() + "' WHERE name = 'TestClass'";
    EXPECT_EQ(sqlite3_exec(db, pointAtText.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(WinSetObjectData(*desktop, object, "OPEN=DEFAULT"));
    // Now the class is not registered at all, while its object is still in the store.
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM classes", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(WinSetObjectData(*desktop, object, "TIME=REDOO"));
    sqlite3_close(db);
    // The library creates the log with the first item it handles, so a missing log shows that
    // neither call got that far.
    EXPECT_FALSE(std::filesystem::exists(callLog()));
}

} // namespace
} // namespace qv

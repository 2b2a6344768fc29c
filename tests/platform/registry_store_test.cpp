/*
 * Tests TRegistryStore, which keeps registry-style keys and values as text files in a folder, one
 * file per root (HKEY_CURRENT_USER.reg is read directly below). Keys and value names are matched
 * without regard to case, and values keep their type. Separate store objects on the same folder
 * see each other's writes through the files alone. Deleting a key tree removes only whole path
 * segments. A folder that cannot be created makes each write return false instead of throwing.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/temp_dir.h"

TEST(RegistryStore, ValuesOfBothKindsAndTheDefaultValueSurviveInTheFile)
{
    TTempDir dir;
    TRegistryStore store(dir.Path().string());
    const auto hklm = TRegRoot::LocalMachine;
    // The key is written with leading and trailing backslashes, and the value contains quotes and
    // a backslash. The read at 25 uses neither backslash and different case, so paths are
    // normalised, names compare case-insensitively, and the value round-trips through escaping.
    ASSERT_TRUE(store.WriteString(hklm, "\\SOFTWARE\\QuillMoth\\", "FilterExt", ".ZIP \"x\" \\y"));
    ASSERT_TRUE(
        store.WriteInteger(TRegRoot::CurrentUser, "Software\\MenuExt\\添加", "Contexts", 243));
    // An empty value name is the key's default value; the file shows it as @= (checked at 42).
    ASSERT_TRUE(
        store.WriteString(TRegRoot::CurrentUser, "Software\\MenuExt\\添加", "", "/opt/a.htm"));
    // The trailing true stores the value as ExpandString, which ValueType reports at 33.
    ASSERT_TRUE(store.WriteString(hklm, "Software\\Microsoft\\Windows\\CurrentVersion",
                                  "ProgramFilesDir", "/opt/", true));

    TRegistryStore other(dir.Path().string()); // a second reader, as another process would be
    std::string text;
    ASSERT_TRUE(other.ReadString(hklm, "software\\quillmoth", "filterext", text));
    EXPECT_EQ(text, ".ZIP \"x\" \\y");
    int32_t number = 0;
    ASSERT_TRUE(
        other.ReadInteger(TRegRoot::CurrentUser, "SOFTWARE\\menuext\\添加", "contexts", number));
    EXPECT_EQ(number, 243);
    ASSERT_TRUE(other.ReadString(TRegRoot::CurrentUser, "Software\\MenuExt\\添加", "", text));
    EXPECT_EQ(text, "/opt/a.htm");
    EXPECT_EQ(
        other.ValueType(hklm, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"),
        TRegValueType::ExpandString);
    // Reads check the stored type and do not convert, so an integer cannot be read as a string.
    EXPECT_FALSE(
        other.ReadString(TRegRoot::CurrentUser, "Software\\MenuExt\\添加", "Contexts", text));
    EXPECT_FALSE(other.ReadInteger(hklm, "Software\\QuillMoth", "FilterExt", number));
    // Each root is separate: the same path under another root is not found.
    EXPECT_FALSE(other.ReadString(TRegRoot::ClassesRoot, "Software\\QuillMoth", "FilterExt", text));

    const std::string file = ReadFileBytes(dir.File("HKEY_CURRENT_USER.reg"));
    // 243 is written as eight hex digits, 000000f3 (15×16+3). Values follow the key header in the
    // order they were written.
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\MenuExt\\添加]\n\"Contexts\"=dword:"
                        "000000f3\n@=\"/opt/a.htm\"\n"),
              std::string::npos);
}

TEST(RegistryStore, KeysWithSubkeysNeedTheRecursiveDelete)
{
    TTempDir dir;
    TRegistryStore store(dir.Path().string());
    const auto root = TRegRoot::ClassesRoot;
    ASSERT_TRUE(store.WriteString(root, "CLSID\\{G}", "", "Auto Object"));
    ASSERT_TRUE(store.WriteString(root, "CLSID\\{G}\\LocalServer32", "", "/opt/qm"));
    ASSERT_TRUE(store.CreateKey(root, "CLSID\\{G}\\ProgID\\Deeper"));
    ASSERT_TRUE(store.CreateKey(root, "CLSID\\{Other}"));
    ASSERT_TRUE(store.CreateKey(root, "CLSID\\{G}x")); // a sibling whose name starts the same

    // Only direct children are listed, so Deeper is not. They come back with their stored case
    // although the lookup was lower-case.
    EXPECT_EQ(store.SubKeyNames(root, "clsid\\{g}"),
              (std::vector<std::string>{"LocalServer32", "ProgID"}));
    EXPECT_FALSE(store.DeleteKey(root, "CLSID\\{G}")); // has subkeys
    EXPECT_TRUE(store.KeyExists(root, "CLSID\\{G}\\ProgID\\Deeper"));

    EXPECT_TRUE(store.DeleteKeyTree(root, "clsid\\{G}"));
    EXPECT_FALSE(store.KeyExists(root, "CLSID\\{G}"));
    EXPECT_FALSE(store.KeyExists(root, "CLSID\\{G}\\ProgID\\Deeper"));
    EXPECT_TRUE(store.KeyExists(root, "CLSID\\{Other}"));
    EXPECT_TRUE(store.KeyExists(root, "CLSID\\{G}x"));
    // A tree that is already gone cannot be deleted again. An empty path names the root, which is
    // refused.
    EXPECT_FALSE(store.DeleteKeyTree(root, "CLSID\\{G}"));
    EXPECT_FALSE(store.DeleteKeyTree(root, ""));

    EXPECT_TRUE(store.DeleteKey(root, "CLSID\\{Other}"));
    // Deleting a value that does not exist returns false.
    EXPECT_FALSE(store.DeleteValue(root, "CLSID\\{G}x", "none"));
}

TEST(RegistryStore, AStoreThatCannotBeWrittenFailsWithoutThrowing)
{
    TTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("file"), "x"));
    TRegistryStore store(dir.File("file") + "/registry"); // below a plain file: never creatable
    EXPECT_FALSE(store.CreateKey(TRegRoot::LocalMachine, "SOFTWARE\\QuillMoth"));
    EXPECT_FALSE(store.WriteString(TRegRoot::LocalMachine, "SOFTWARE\\QuillMoth", "a", "b"));
    EXPECT_FALSE(store.KeyExists(TRegRoot::LocalMachine, "SOFTWARE\\QuillMoth"));
    // An empty path is the root, which is true even though the folder could never be created.
    EXPECT_TRUE(store.KeyExists(TRegRoot::LocalMachine, "")); // the root always exists
}

TEST(RegistryStore, ConcurrentWritersLoseNothing)
{
    TTempDir dir;
    TRegistryStore first(dir.Path().string());
    TRegistryStore second(dir.Path().string()); // separate objects share only the files
    auto writer = [](TRegistryStore& store, const std::string& prefix) {
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(
                store.WriteInteger(TRegRoot::CurrentUser, "K", prefix + std::to_string(i), i));
    };
    // Both threads write distinct names into the same key through different objects.
    std::thread a(writer, std::ref(first), "a");
    std::thread b(writer, std::ref(second), "b");
    a.join();
    b.join();
    // A lost update between the two writers would leave fewer than the 40+40 names.
    EXPECT_EQ(first.ValueNames(TRegRoot::CurrentUser, "K").size(), 80u);
}

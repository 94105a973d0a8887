#include <sys/stat.h>

#include "file_fixture.h"
#include "files/files.h"

namespace {

// An expected path that begins with "@" continues the working directory
// (with its "\"), one that begins with "^" continues its parent.
struct ResolveCase {
  TextView typed;
  TextView expected;  // "" when an error is expected
  int16_t error = 0;
  bool isPattern = false;
};

const ResolveCase RESOLVE_CASES[] = {
    // completed with the current drive and directory, in upper case
    {"shot.bmp", "@SHOT.BMP"},
    {"c:Shot.Bmp", "@SHOT.BMP"},
    {"", "@"},
    {"c:", "@"},
    {"x y", "@X Y"},
    {"\xe9t\xe9.bmp", "@\xe9T\xe9.BMP"},
    {"sub\\shot.bmp", "@SUB\\SHOT.BMP"},
    // from the root, separators as typed
    {"\\a\\b.txt", "C:\\A\\B.TXT"},
    {"C:\\a\\b.txt", "C:\\A\\B.TXT"},
    {"/a/b", "C:/A/B"},
    {"\\", "C:\\"},
    {"d:\\x", "D:\\X"},
    // eight characters and three
    {"abcdefgh.txt", "@ABCDEFGH.TXT"},
    {"abcdefghij", "@ABCDEFGH.IJ"},
    {"abcdefghijklm", "@ABCDEFGH.IJK"},
    {"a.textfile", "@A.TEX"},
    {"abcdefghijk\\x", "@ABCDEFGH.IJK\\X"},
    {"abcdefghi.txt", "", 64},
    {"abcdefghij.t", "", 64},
    {"a.b.c", "", 64},
    {"a.bcdef.g", "", 64},
    // dots
    {"sub\\.\\x", "@SUB\\X"},
    {"sub\\x\\..", "@SUB"},
    {"\\a\\.", "C:\\A"},
    {"\\a\\..", "C:\\"},
    {"..\\x", "^X"},
    {".hidden", "", 64},
    {"...", "", 64},
    {"sub\\.x", "", 64},
    {"\\..", "", 64},
    {"\\a\\..\\..", "", 64},
    {"..\\..\\..\\x", "", 64},
    // a colon only as the second character
    {"lpt1:", "", 64},
    {"ab:c", "", 64},
    {"c:b:c", "", 64},
    {"\\x:", "", 64},
    // bytes below 32
    {"a\tb", "", 64},
    {TextView("a\0b", 3), "", 64},
    {"\x1f", "", 64},
    // patterns: only the last component sets the flag
    {"*.bmp", "@*.BMP", 0, true},
    {"a?.bmp", "@A?.BMP", 0, true},
    {"abcdefgh*", "@ABCDEFGH.*", 0, true},
    {"dir*\\x.bmp", "@DIR*\\X.BMP"},
    // a drive without a current directory
    {"d:shot.bmp", "", 68},
    {"q:", "", 68},
    {"1:x", "", 68},
    {"a:b:c", "", 68},  // the drive is looked at before the characters
};

struct ResolveName : FileFixture {
  // "C:\tmp\" for "C:\tmp\qvxAb12Cd\".
  Text dosParent() const {
    Text dos = dosDirectory();
    dos.pop_back();
    return dos.substr(0, dos.rfind('\\') + 1);
  }
  Text expand(TextView expected) const {
    if (expected.starts_with('@')) return dosDirectory() + Text(expected.substr(1));
    if (expected.starts_with('^')) return dosParent() + Text(expected.substr(1));
    return Text(expected);
  }
};

TEST_F(ResolveName, TypedNamesGiveTheirPathOrErrorNumber) {
  for (const ResolveCase& c : RESOLVE_CASES) {
    SCOPED_TRACE(testing::PrintToString(Text(c.typed)));
    ResolvedName resolved;
    EXPECT_EQ(raisedBy([&] { resolved = fileResolveName(c.typed); }), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(resolved.path, expand(c.expected));
    EXPECT_EQ(resolved.isPattern, c.isPattern);
  }
}

TEST_F(ResolveName, EveryForbiddenCharacterIsABadName) {
  for (char forbidden : FORBIDDEN_NAME_CHARS) {
    SCOPED_TRACE(forbidden);
    EXPECT_EQ(raisedBy([&] { fileResolveName(Text("ab") + forbidden + "d"); }), 64);
  }
}

// Components of up to eight letters whose names, with separators, come to
// exactly n characters.
Text nameOfLength(size_t n) {
  Text name;
  while (n > 8) {
    const size_t part = std::min<size_t>(8, n - 2);
    name += Text(part, 'A') + "\\";
    n -= part + 1;
  }
  return name + Text(n, 'A');
}

TEST_F(ResolveName, ThePathMayHave129CharactersButNot130) {
  const size_t prefix = dosDirectory().size();
  const Text longest = nameOfLength(MAX_PATH_CHARS - prefix);
  EXPECT_EQ(fileResolveName(longest).path.size(), MAX_PATH_CHARS);
  EXPECT_EQ(raisedBy([&] { fileResolveName(nameOfLength(MAX_PATH_CHARS + 1 - prefix)); }), 64);
  // Counted from the root as well.
  EXPECT_EQ(raisedBy([&] { fileResolveName("\\" + nameOfLength(MAX_PATH_CHARS - 2)); }), 64);
}

// The host's working directory goes into the path as the host spells it;
// a name with a "\" in it could not be walked back and is refused.
TEST_F(ResolveName, AWorkingDirectoryWithABackslashIsUnavailable) {
  ASSERT_EQ(mkdir("a\\b", 0755), 0);
  ASSERT_EQ(chdir("a\\b"), 0);
  EXPECT_EQ(raisedBy([] { fileResolveName("x"); }), 68);
  EXPECT_EQ(fileResolveName("\\x").path, "C:\\X");
}

}  // namespace

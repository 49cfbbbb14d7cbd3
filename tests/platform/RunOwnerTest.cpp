#include "platform/RunOwner.h"

#include "platform/AtomicFile.h"
#include "tests/TempDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(RunOwnerTest, OwnedNamesAreReadBackAndOtherNamesAreNot) {
    const std::string tag = "ombrelix-0123456789abcdef";
    struct CCase {
        std::string strFile;
        bool bOwned;
        COwnedName expected;
    };
    const CCase cases[] = {
        {".img000001-00.mp4." + tag + ".part", true, {"img000001-00.mp4", tag, "part"}},
        {".img000001-00.dib." + tag + ".Ab3xZ9", true, {"img000001-00.dib", tag, "Ab3xZ9"}},
        {"." + tag + ".run", true, {"", tag, "run"}},
        // The converter's own temporary file beside an exchange file of the run.
        {"..temp-cam." + tag + ".jpg.q1W2e3", true, {".temp-cam", tag, "jpg.q1W2e3"}},
        {"img000001-00.mp4." + tag + ".part", false, {}},    // not hidden
        {".img000001-00.mp4.part", false, {}},               // no tag
        {".img." + tag, false, {}},                          // nothing after the tag
        {".img.ombrelix-0123456789ABCDEF.part", false, {}},  // not the tag's digits
        {".img.ombrelix-0123456789abcde.part", false, {}},   // one digit short
        {".img.xombrelix-0123456789abcdef.part", false, {}}, // the tag inside a word
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.strFile);
        COwnedName owned;
        ASSERT_EQ(ParseOwnedName(c.strFile, owned), c.bOwned);
        if (c.bOwned) {
            EXPECT_EQ(owned.strName, c.expected.strName);
            EXPECT_EQ(owned.strTag, c.expected.strTag);
            EXPECT_EQ(owned.strKind, c.expected.strKind);
        }
    }
    COwnedName own;
    ASSERT_TRUE(ParseOwnedName(CRunOwner::Process().OwnedName("a.dib", "part"), own));
    EXPECT_EQ(own.strTag, CRunOwner::Process().Tag());
}

// A second process writes a file atomically and stops half-way, as a run killed at that
// moment would. While it lives its temporary file is left alone; once it is killed, the
// file is handed out once, and its lock file goes with it.
TEST(RunOwnerTest, LeftoversOfALiveRunStayAndThoseOfAKilledRunGo) {
    CTempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        WriteOwnedFileAtomically(
            dir.File("picture.dib"),
            [&](int fd) {
                const bool written = ::write(fd, "half", 4) == 4;
                (void)!::write(ready[1], "r", 1);
                for (;;) {
                    ::pause();
                }
                return written;
            },
            0644, EPlace::NoReplace, error);
        ::_exit(1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const std::set<std::string> left = FolderNames(dir.Path());
    ASSERT_EQ(left.size(), 2u); // the temporary file and the child's lock file
    std::string childTag;
    for (const std::string& name : left) {
        COwnedName owned;
        ASSERT_TRUE(ParseOwnedName(name, owned)) << name;
        EXPECT_NE(owned.strTag, CRunOwner::Process().Tag()) << "the child kept its parent's tag";
        childTag = owned.strTag;
    }
    // This run's own file is never handed out either.
    std::string error;
    ASSERT_TRUE(CRunOwner::Process().Claim(dir.Path(), error)) << error;
    const std::string own = dir.File(CRunOwner::Process().OwnedName("own.dib", "part"));
    WriteWholeFile(own, "mine");

    std::vector<std::string> handed;
    const auto take = [&](const std::string& path, const COwnedName& owned) {
        handed.push_back(owned.strName);
        return fs::remove(path);
    };
    EXPECT_TRUE(CRunOwner::Process().Alive(dir.Path(), childTag));
    EXPECT_EQ(ForEachDeadLeftover(dir.Path(), take), 0u);
    EXPECT_TRUE(handed.empty());

    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(CRunOwner::Process().Alive(dir.Path(), childTag));
    EXPECT_EQ(ForEachDeadLeftover(dir.Path(), take), 1u);
    EXPECT_EQ(handed, std::vector<std::string>{"picture.dib"});
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{fs::path(own).filename().string(),
                                     "." + CRunOwner::Process().Tag() + ".run"}));
}

// A lock file that was removed (or a disk mounted over the folder) is made again by the
// next claim, so the run's new files are never taken for an ended run's.
TEST(RunOwnerTest, ClaimMakesARemovedLockFileAgain) {
    CTempDir dir;
    std::string error;
    CRunOwner& owner = CRunOwner::Process();
    ASSERT_TRUE(owner.Claim(dir.Path(), error)) << error;
    const std::string lock = dir.File("." + owner.Tag() + ".run");
    ASSERT_TRUE(fs::exists(lock));
    fs::remove(lock);
    ASSERT_TRUE(owner.Claim(dir.Path(), error)) << error;
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_FALSE(owner.Claim(dir.File("missing"), error));
    EXPECT_EQ(error, "No such file or directory");
}

// A file placed without replacing never takes the name of one that is there.
TEST(AtomicFileTest, NoReplaceWriteKeepsTheFileThereAndLeavesNoTemporaryFile) {
    CTempDir dir;
    const std::string path = dir.File("img000001-00.dib");
    std::string error;
    ASSERT_TRUE(WriteOwnedFileAtomically(path, "first", 0644, EPlace::NoReplace, error)) << error;
    EXPECT_FALSE(WriteOwnedFileAtomically(path, "second", 0644, EPlace::NoReplace, error));
    EXPECT_EQ(error, "File exists");
    EXPECT_EQ(ReadWholeFile(path), "first");
    ASSERT_TRUE(WriteOwnedFileAtomically(path, "third", 0644, EPlace::Replace, error)) << error;
    EXPECT_EQ(ReadWholeFile(path), "third");
    EXPECT_EQ(
        FolderNames(dir.Path()),
        (std::set<std::string>{"img000001-00.dib", "." + CRunOwner::Process().Tag() + ".run"}));
    EXPECT_EQ(RenameNoReplace(dir.File("missing"), dir.File("other")), ENOENT);
}

} // namespace

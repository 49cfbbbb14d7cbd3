#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int OpenNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Records what it is asked to close, and closes it.
class CRecordingCloser : public IFdCloser {
public:
    int Close(int fd) override {
        m_aClosed.push_back(fd);
        return ::close(fd);
    }
    std::vector<int> m_aClosed;
};

} // namespace

TEST(UniqueFdTest, EachDescriptorIsClosedOnceByItsLastOwner) {
    const int raw = OpenNull();
    ASSERT_GE(raw, 0);
    {
        CUniqueFd first(raw);
        CUniqueFd second(std::move(first));
        EXPECT_FALSE(first.IsValid());
        CUniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), raw);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));

    // Reset closes the old descriptor and takes the new one; Release hands it out open.
    CUniqueFd owner(OpenNull());
    const int old = owner.Get();
    const int fresh = OpenNull();
    owner.Reset(fresh);
    EXPECT_FALSE(IsOpen(old));
    const int released = owner.Release();
    EXPECT_EQ(released, fresh);
    EXPECT_FALSE(owner.IsValid());
    EXPECT_TRUE(IsOpen(released));
    ::close(released);

    // A move onto a holder closes what it held; errno survives a close on an error path.
    CUniqueFd target(OpenNull());
    const int replaced = target.Get();
    target = CUniqueFd(OpenNull());
    EXPECT_FALSE(IsOpen(replaced));
    errno = ENOSPC;
    target.Reset();
    EXPECT_EQ(errno, ENOSPC);
}

TEST(UniqueFdTest, ADescriptorWithACloserGoesBackThroughIt) {
    CRecordingCloser closer;
    const int raw = OpenNull();
    {
        CUniqueFd owned(closer, raw);
        CUniqueFd moved = std::move(owned);
        EXPECT_TRUE(closer.m_aClosed.empty());
    }
    EXPECT_EQ(closer.m_aClosed, std::vector<int>{raw});

    // Close reports the failure of the close itself.
    CUniqueFd stale(closer, raw); // closed above: the second close fails
    EXPECT_EQ(stale.Close(), EBADF);
    EXPECT_FALSE(stale.IsValid());
    EXPECT_EQ(CUniqueFd().Close(), 0);
}

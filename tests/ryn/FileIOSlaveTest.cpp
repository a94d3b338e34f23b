// The file write cursor: back-references within and at the edge of its
// history once earlier bytes have gone to disk, and writes the file refuses.
#include "ryn/FileIOSlave.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Drives the write cursor over a real file and compares the bytes on disk with a copy built
// alongside. The fixture opens the file for writing; a test writes through its own cursor, flushes
// it, and only then calls OnDisk, which closes the file and reads it back.
constexpr size_t kHistory = Ryn::FileIOSlave::kHistory;

class FileIOSlaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (fs::temp_directory_path() / ("korvex-fileioslave-" + std::to_string(getpid()))).string();
        ASSERT_EQ(file_.Open(path_.c_str(), Ryn::File::kCreate | Ryn::File::kWrite), 0);
    }
    void TearDown() override {
        file_.Close();
        fs::remove(path_);
    }
    std::vector<uint8_t> OnDisk() {
        // Closing first lets the file's own buffered bytes reach the disk. TearDown closes again,
        // which is harmless.
        EXPECT_EQ(file_.Close(), 0);
        std::ifstream in(path_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string path_;
    Ryn::File file_;
};

TEST_F(FileIOSlaveTest, CopiesReachBackAsFarAsTheHistoryAfterEarlierBytesWentToDisk) {
    Ryn::FileIOSlave out(file_);
    std::vector<uint8_t> expected;
    // The i / 251 term breaks the 256-byte period of i * 7: index 0 gives 0 and index 256 gives 1,
    // so a copy from the wrong distance shows.
    for (size_t i = 0; i < 3 * kHistory + 5; ++i) expected.push_back(uint8_t(i * 7 + i / 251));
    ASSERT_EQ(out.Write(expected.data(), expected.size()), expected.size());

    EXPECT_EQ(out.WriteCopy(-ptrdiff_t(kHistory + 1), 1), 0u) << "beyond the history";
    EXPECT_EQ(out.WriteCopy(0, 1), 0u);
    // The oldest byte held, then a short distance that repeats its pattern.
    ASSERT_EQ(out.WriteCopy(-ptrdiff_t(kHistory), 4), 4u);
    // The size grows with each push, so a fixed distance back steps through the source bytes.
    for (size_t i = 0; i < 4; ++i) expected.push_back(expected[expected.size() - kHistory]);
    ASSERT_EQ(out.WriteCopy(-2, 5), 5u);
    // Length exceeds distance, so the copy reads bytes it has just written: a tail of x y gains x
    // y x y x.
    for (size_t i = 0; i < 5; ++i) expected.push_back(expected[expected.size() - 2]);
    ASSERT_TRUE(out.WriteByte(0xAB));
    expected.push_back(0xAB);

    EXPECT_EQ(out.Tell(), expected.size());
    EXPECT_TRUE(out.Flush());
    EXPECT_FALSE(out.WriteFailed());
    EXPECT_EQ(OnDisk(), expected);
}

TEST_F(FileIOSlaveTest, NothingBeforeTheFirstByteAndNoReading) {
    Ryn::FileIOSlave out(file_);
    EXPECT_EQ(out.WriteCopy(-1, 3), 0u);
    uint8_t b;
    EXPECT_FALSE(out.ReadByte(&b));
    EXPECT_FALSE(out.Seek(1));
    EXPECT_TRUE(out.Seek(0));
    EXPECT_TRUE(out.Flush());
    EXPECT_TRUE(OnDisk().empty());
}

TEST(FileIOSlave, AFileThatRefusesWritesFailsTheCursor) {
    Ryn::File full;
    ASSERT_EQ(full.Open("/dev/full", Ryn::File::kCreate | Ryn::File::kWrite), 0);
    Ryn::FileIOSlave out(full);
    const std::vector<uint8_t> bytes(2 * kHistory, 0x55);
    EXPECT_LT(out.Write(bytes.data(), bytes.size()), bytes.size());
    // The failure sticks: once a write was refused, even a single byte is turned down.
    EXPECT_FALSE(out.WriteByte(1));
    EXPECT_FALSE(out.Flush());
    EXPECT_TRUE(out.WriteFailed());
}

}  // namespace

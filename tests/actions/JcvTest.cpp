#include "tests/actions/ActionsTestSupport.h"
#include "tests/actions/JpegTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

namespace {

namespace fs = std::filesystem;

// A 24-bit bitmap file, bottom row first, rows padded to four bytes; the bottom half red,
// the top half blue.
std::string BitmapFile(int width, int height, uint16_t bitCount = 24) {
    const uint32_t pitch = (uint32_t(width) * 3 + 3) & ~3u;
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = bitCount;
    info.biSizeImage = pitch * height;
    BITMAPFILEHEADER header{};
    header.bfType = BitmapFileType;
    header.bfOffBits = 54;
    header.bfSize = 54 + info.biSizeImage;
    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file.append(reinterpret_cast<const char*>(&info), sizeof info);
    for (int row = 0; row < height; ++row) {
        std::string line(pitch, '\0');
        for (int x = 0; x < width; ++x) {
            line[x * 3 + (row < height / 2 ? 2 : 0)] = char(220);
        }
        file += line;
    }
    return file;
}

class JcvTest : public ::testing::Test {
protected:
    JcvTest() : m_cwd(m_dir.Path()) {}

    int Convert(const std::string& input = "temp.bmp") { return RunProgram({JcvPath(), input}); }

    CTempDir m_dir;
    CCurrentDirectory m_cwd;
};

TEST_F(JcvTest, GoodBitmapBecomesJpegOfTheSameSizeAndOrientation) {
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{33, 7}}) {
        WriteWholeFile("temp.bmp", BitmapFile(width, height));
        ASSERT_EQ(Convert(), 0);
        const CDecodedJpeg jpeg = DecodeJpegFile("temp.jpg");
        ASSERT_EQ(jpeg.width, width);
        ASSERT_EQ(jpeg.height, height);
        EXPECT_GT(jpeg.Pixel(width / 2, 0)[0], 150);          // top: blue
        EXPECT_GT(jpeg.Pixel(width / 2, height - 1)[2], 150); // bottom: red
    }
    // Nothing but the input and the output is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

TEST_F(JcvTest, InputAndOutputAreNamedOrDefault) {
    fs::create_directory("out");
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    };
    const Case cases[] = {
        {{}, "temp.jpg"},
        {{"in.bmp"}, "temp.jpg"},
        {{"in.bmp", "out/cam 1.jpg"}, "out/cam 1.jpg"},
    };
    for (const Case& c : cases) {
        WriteWholeFile(c.arguments.empty() ? "temp.bmp" : "in.bmp", BitmapFile(24, 8));
        fs::remove("temp.jpg");
        std::vector<std::string> command{JcvPath()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_EQ(RunProgram(command), 0) << c.output;
        EXPECT_EQ(DecodeJpegFile(c.output).width, 24) << c.output;
        EXPECT_EQ(fs::exists("temp.jpg"), c.output == "temp.jpg") << c.output;
    }
    EXPECT_EQ(RunProgram({JcvPath(), "in.bmp", "x.jpg", "extra"}), 1);
    EXPECT_EQ(RunProgram({JcvPath(), "in.bmp", "out/"}), 1);
}

TEST_F(JcvTest, BadInputLeavesTheOldJpegAlone) {
    const std::string good = BitmapFile(16, 8);
    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string compressed = good;
    compressed[14 + 16] = 1;
    std::string hugeClaim = good;
    const int32_t huge = 60000;
    std::memcpy(&hugeClaim[14 + 4], &huge, 4);
    std::string zeroWidth = good;
    std::memset(&zeroWidth[14 + 4], 0, 4);
    struct Case {
        const char* what;
        const std::string* content; // null: no input file
        std::string argument;
    };
    const std::string truncated = good.substr(0, good.size() - 1);
    const std::string sixteenBit = BitmapFile(16, 8, 16);
    const std::string empty;
    const Case cases[] = {
        {"missing", nullptr, "temp.bmp"},
        {"empty", &empty, "temp.bmp"},
        {"truncated", &truncated, "temp.bmp"},
        {"16-bit", &sixteenBit, "temp.bmp"},
        {"not a bitmap", &badMagic, "temp.bmp"},
        {"compressed", &compressed, "temp.bmp"},
        {"size beyond the file", &hugeClaim, "temp.bmp"},
        {"zero width", &zeroWidth, "temp.bmp"},
        {"a directory", nullptr, "."},
    };
    for (const Case& c : cases) {
        fs::remove("temp.bmp");
        if (c.content) {
            WriteWholeFile("temp.bmp", *c.content);
        }
        WriteWholeFile("temp.jpg", "old picture");
        EXPECT_NE(Convert(c.argument), 0) << c.what;
        EXPECT_EQ(ReadWholeFile("temp.jpg"), "old picture") << c.what;
    }
    EXPECT_NE(RunProgram({JcvPath()}), 0) << "no argument and no temp.bmp";
    // No temporary output is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(JcvTest, MangledBitmapsNeverCrashAndNeverPlaceHalfAPicture) {
    // Seeded mutations of a good file: header fields set to edge values, random bytes,
    // cut tails. Each run either converts (a decodable JPEG) or refuses (the old one stays).
    const std::string good = BitmapFile(20, 10);
    const size_t fields[] = {2, 10, 14, 18, 22, 26, 28, 30, 34}; // sizes, offsets, dimensions
    const uint32_t values[] = {0, 1, 3, 40, 53, 54, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF6};
    std::mt19937 generator(5002);
    int converted = 0;
    for (int round = 0; round < 150; ++round) {
        std::string file = good;
        for (int change = 0; change < 1 + round % 3; ++change) {
            if (generator() % 2 == 0) {
                const uint32_t value = values[generator() % std::size(values)];
                std::memcpy(&file[fields[generator() % std::size(fields)]], &value, 4);
            } else {
                file[generator() % 54] = static_cast<char>(generator());
            }
        }
        if (round % 4 == 3) {
            file.resize(generator() % file.size());
        }
        WriteWholeFile("temp.bmp", file);
        WriteWholeFile("temp.jpg", "old picture");
        const int status = Convert();
        ASSERT_TRUE(status == 0 || status == 2) << "round " << round << " status " << status;
        if (status == 0) {
            ++converted;
            EXPECT_GT(DecodeJpegFile("temp.jpg").width, 0) << "round " << round;
        } else {
            EXPECT_EQ(ReadWholeFile("temp.jpg"), "old picture") << "round " << round;
        }
    }
    // Both outcomes were tried.
    EXPECT_GT(converted, 10);
    EXPECT_LT(converted, 140);
    // Both outcomes were tried.
    EXPECT_GT(converted, 10);
    EXPECT_LT(converted, 140);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

} // namespace

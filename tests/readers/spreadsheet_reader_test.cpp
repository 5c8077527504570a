// The data file opened by a real spreadsheet program: LibreOffice, headless,
// imports the CSV file as a person's double click would (comma separated,
// quotes as text delimiters, UTF-8, formulas evaluated) and writes back what
// its cells hold. Whatever a participant's name holds, it stays one text cell
// and nothing in it is run as a formula.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/data/data_file.h"

namespace velantis {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The cells of one line of a CSV text as RFC 4180 reads them.
std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                cells.back() += ch;
            }
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            cells.emplace_back();
        } else {
            cells.back() += ch;
        }
    }
    while (cells.size() > 1 && cells.back().empty()) cells.pop_back();  // the sheet's empty columns
    return cells;
}

class SpreadsheetReader : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velantis-spreadsheet-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work_ = pattern;
    }
    void TearDown() override { fs::remove_all(work_); }

    // The lines LibreOffice writes back after it opened `file` under the
    // locale `locale`; fails the test when it cannot.
    std::vector<std::string> opened(const std::string& file, const std::string& locale) {
        const std::string out = work_ + "/out-" + locale;
        const std::string command =
            "LC_ALL=" + locale + " LANG=" + locale +
            " timeout 240 soffice --headless --norestore -env:UserInstallation=file://" + work_ +
            "/profile --infilter=CSV:44,34,76,1 --convert-to "
            "'csv:Text - txt - csv (StarCalc):44,34,76' --outdir " +
            out + " " + file + " >" + work_ + "/soffice.log 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "soffice failed: " << read_all(work_ + "/soffice.log");
        const std::string text = read_all(out + "/" + fs::path(file).filename().string());
        EXPECT_FALSE(text.empty()) << "soffice wrote nothing: " << read_all(work_ + "/soffice.log");
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }

    std::string work_;
};

TEST_F(SpreadsheetReader, AParticipantsNameIsOneTextCellNeverAFormula) {
    struct Case {
        std::string participant;
        std::vector<std::string> cells;  // of the participant's line, as the sheet holds them
    };
    const std::vector<Case> cases = {
        {"P 07", {"# participant: P 07"}},
        {"a,=1+1,@SUM(1),+2,-3", {"# participant:", "a,=1+1,@SUM(1),+2,-3"}},
        {"=1+1;+2", {"# participant:", "'=1+1;+2"}},
        {"=1+1", {"# participant: =1+1"}},
        {"M\xC3\xBCller, \"Jo\"", {"# participant:", "M\xC3\xBCller, \"Jo\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.participant);
        DataFileHeader header;
        header.program = "Velantis 2.0";
        header.participant = c.participant;
        const std::string folder = work_ + "/runs-" + std::to_string(&c - cases.data());
        std::string file;
        {
            DataFileWriter writer(folder, "run.csv", header);
            file = writer.path();
        }
        for (const std::string locale : {"en_US.UTF-8", "de_DE.UTF-8"}) {
            SCOPED_TRACE(locale);
            const std::vector<std::string> lines = opened(file, locale);
            bool found = false;
            for (const std::string& line : lines) {
                if (!line.starts_with("# participant") && !line.starts_with("\"# participant")) continue;
                found = true;
                EXPECT_EQ(cells_of(line), c.cells) << line;
            }
            EXPECT_TRUE(found) << "no participant line among " << lines.size() << " lines";
            // The column header row comes through whole after the "#" lines.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().substr(0, 6), "trial,");
        }
    }
}

}  // namespace
}  // namespace velantis

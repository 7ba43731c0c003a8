// The system table's data: its 58 names, the same-system twins, the copy
// twins with their partners, plug-in file names and consumer addresses.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/loader/system_table.h"

namespace qp::engine {
namespace {

// Rows are identified by their number and not by their name: QPJPG stands in rows 25, 26, 27 and
// 31, and QPNET in 2 and 37. Inserting or moving a row breaks this test even when the names stay
// the same.
TEST(SystemTableTest, NamesByRow) {
    // The rows as the table is described, 0 to 57.
    const char *described =
        "QPCCA QPCCF QPNET QPEUD QPPEG QPNT6 QPEXH QPGWG QPGW8 QPMHS QPFLD QPPOP QPHTM QPNWK QPDVA QPCIS QPOLE "
        "QPGEN QPIMP QPCAL QPVCS QPAOL QPTRF QPPDF QPMSG QPJPG QPJPG QPJPG QPPO3 QPYHO QPHOT QPJPG QPOST QPXML "
        "QPSQL QPPST QPIMA QPNET QPGWA QPLIN QPEWS QPEW2 QPGGL QPGEN QPGLA QPGOO QPNOT QPZIM QPDAV QPAMZ QPZBR "
        "QPO64 QPGWS QPGRF QPWKM QPVCS QPZOH QPDV2";
    std::istringstream names(described);
    SystemTable table = builtInSystemTable();
    std::string name;
    int row = 0;
    for (; names >> name; ++row) {
        // Ends the test before the table is indexed past its end if the list above has too many
        // names; the count after the loop catches too few.
        ASSERT_LT(row, kSystemRows);
        EXPECT_EQ(table[static_cast<std::size_t>(row)], name) << "row " << row;
        EXPECT_EQ(builtInBaseName(row), name) << "row " << row;
        EXPECT_LE(name.size(), kMaxBaseName);
    }
    EXPECT_EQ(row, kSystemRows);
    // Row numbers outside 0 to 57 give an empty name, so callers may pass them.
    EXPECT_EQ(builtInBaseName(-1), "");
    EXPECT_EQ(builtInBaseName(58), "");
}

TEST(SystemTableTest, Twins) {
    struct Pair {
        int source, twin;
    };
    // The lookup goes one way, from source to twin: 40 gives 41, but 41 itself gives nothing, as
    // the next loop checks.
    for (Pair p :
         {Pair{5, 46}, {6, 35}, {16, 55}, {18, 36}, {39, 53}, {40, 41}, {42, 45}, {47, 50}, {48, 57}, {49, 54}})
        EXPECT_EQ(sameSystemTwin(p.source), p.twin) << "row " << p.source;
    for (int row : {0, 2, 22, 37, 41, 43, 57})
        EXPECT_FALSE(sameSystemTwin(row)) << "row " << row;

    // The copy twins are the twin rows but 57; each is a copy of its pair's
    // source, and 53 also partners row 40, whose connector it is.
    std::vector<int> twins;
    for (const CopyTwin &twin : copyTwins())
        twins.push_back(twin.twin);
    EXPECT_EQ(twins, (std::vector<int>{35, 36, 41, 45, 46, 50, 53, 54, 55}));
    EXPECT_EQ(findCopyTwin(57), nullptr);
    // findCopyTwin gives a null pointer for a row that is no copy twin, as 57 showed above, so
    // only rows from the list of twins may be dereferenced here.
    for (Pair p :
         {Pair{6, 35}, {18, 36}, {40, 41}, {42, 45}, {5, 46}, {47, 50}, {39, 53}, {40, 53}, {49, 54}, {16, 55}})
        EXPECT_TRUE(isCopyTwinPartner(*findCopyTwin(p.twin), p.source)) << p.source << " of " << p.twin;
    // Of the two partners of row 53, row 40 comes first and 39 second.
    EXPECT_EQ(findCopyTwin(53)->partners[0], 40);
    EXPECT_FALSE(isCopyTwinPartner(*findCopyTwin(41), 18));
    EXPECT_FALSE(isCopyTwinPartner(*findCopyTwin(41), -1));
}

// The file name is the base name in lower case with ".so". A second instance has "_writer" added,
// which gives it a file apart from the first.
TEST(SystemTableTest, PluginFileNames) {
    EXPECT_EQ(pluginFileName("QPTRF"), "qptrf.so");
    EXPECT_EQ(pluginFileName("QPIMA"), "qpima.so");
    EXPECT_EQ(secondInstanceFileName("QPNET"), "qpnet_writer.so");
}

TEST(SystemTableTest, ConsumerMicrosoftAddresses) {
    struct Case {
        const char *address;
        bool consumer;
    };
    // Letter case does not matter, and the text after the "@" only has to begin with a consumer
    // domain, so "live.com.example.org" counts too. Without an "@" nothing matches.
    for (Case c : {Case{"ann@outlook.com", true},
                   {"Ann@HOTMAIL.com", true},
                   {"bob@Live.Com", true},
                   {"carol@live.com.example.org", true},
                   {"dan@example.org", false},
                   {"outlook.com", false},
                   {"", false}})
        EXPECT_EQ(isConsumerMicrosoftAddress(c.address), c.consumer) << c.address;
}

} // namespace
} // namespace qp::engine

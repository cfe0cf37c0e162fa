// Choosing the printer interface from raw descriptor blocks.
#include <gtest/gtest.h>

#include <ostream>

#include "descriptor_builder.h"
#include "usb_descriptors.h"

using namespace tilloro::driver::usb;
using namespace usbtest;

namespace {

struct ChoiceCase {
    const char* name;
    std::vector<InterfaceSpec> interfaces;
    bool found;
    uint8_t number, alternate, protocol, out, in;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChoosePrinterInterface : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoosePrinterInterface, PicksTheBestUsableSetting) {
    const ChoiceCase& c = GetParam();
    auto block = descriptors(0x1234, 0x5678, {configuration(1, c.interfaces)});
    auto chosen = choosePrinterInterface(parseInterfaces(block.data(), block.size(), 1));
    ASSERT_EQ(chosen.has_value(), c.found);
    if (!c.found) return;
    EXPECT_EQ(chosen->number, c.number);
    EXPECT_EQ(chosen->alternate, c.alternate);
    EXPECT_EQ(chosen->protocol, c.protocol);
    EXPECT_EQ(chosen->outEndpoint, c.out);
    EXPECT_EQ(chosen->inEndpoint, c.in);
}

const ChoiceCase kChoiceCases[] = {
    {"Bidirectional", {bidirectionalPrinter()}, true, 0, 0, 2, 0x01, 0x82},
    {"UnidirectionalHasNoIn", {unidirectionalPrinter()}, true, 0, 0, 1, 0x01, 0},
    {"BidirectionalAlternateBeatsFirstSetting",
     {unidirectionalPrinter(0, 0), bidirectionalPrinter(0, 1)}, true, 0, 1, 2, 0x01, 0x82},
    {"BidirectionalInterfaceBeatsEarlierOne",
     {unidirectionalPrinter(0), bidirectionalPrinter(1)}, true, 1, 0, 2, 0x01, 0x82},
    {"FirstOfEqualSettingsWins",
     {InterfaceSpec{0, 0, 7, 2, {{0x03}, {0x84}}}, bidirectionalPrinter(1)}, true, 0, 0, 2, 0x03, 0x84},
    {"OtherProtocolOnlyAsLastResort",
     {InterfaceSpec{0, 0, 7, 3, {{0x05}}}, unidirectionalPrinter(1)}, true, 1, 0, 1, 0x01, 0},
    {"PrinterBehindAVendorInterface",
     {InterfaceSpec{0, 0, 0xFF, 0, {{0x02}, {0x81}}}, bidirectionalPrinter(1)}, true, 1, 0, 2, 0x01, 0x82},
    {"InterruptEndpointsDoNotCount",
     {InterfaceSpec{0, 0, 7, 2, {{0x01, kInterrupt}, {0x82}}}}, false, 0, 0, 0, 0, 0},
    {"InOnlyIsNotAPrinter", {InterfaceSpec{0, 0, 7, 2, {{0x82}}}}, false, 0, 0, 0, 0, 0},
    {"MassStorageIsNotAPrinter", {InterfaceSpec{0, 0, 8, 0x50, {{0x01}, {0x82}}}}, false, 0, 0, 0, 0, 0},
    {"NoInterfaces", {}, false, 0, 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChoosePrinterInterface, testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseInterfaces, UsesTheActiveConfiguration) {
    auto block = descriptors(0x1234, 0x5678,
                             {configuration(1, {InterfaceSpec{0, 0, 8, 0x50, {{0x01}}}}),
                              configuration(2, {unidirectionalPrinter(3)})});
    auto second = parseInterfaces(block.data(), block.size(), 2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].number, 3);
    // Unconfigured or unknown: the first configuration.
    for (int active : {0, 9}) {
        auto first = parseInterfaces(block.data(), block.size(), active);
        ASSERT_EQ(first.size(), 1u) << active;
        EXPECT_EQ(first[0].interfaceClass, 8) << active;
    }
}

// Damaged blocks give what can be read safely (the sanitizer builds check
// that nothing outside the block is touched).
TEST(ParseInterfaces, SurvivesDamagedBlocks) {
    const auto good = descriptors(0x1234, 0x5678, {configuration(1, {bidirectionalPrinter()})});
    for (size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(cut));
        auto settings = parseInterfaces(truncated.data(), truncated.size(), 1);
        EXPECT_LE(settings.size(), 1u);
        // A printer is only chosen once its OUT endpoint was read whole.
        if (cut < good.size() - 7) {
            EXPECT_FALSE(choosePrinterInterface(settings)) << cut;
        }
    }

    auto zeroLength = good;
    zeroLength[18 + 9] = 0;  // the interface descriptor's bLength
    EXPECT_TRUE(parseInterfaces(zeroLength.data(), zeroLength.size(), 1).empty());

    auto overlong = good;
    overlong[18 + 9 + 9] = 200;  // an endpoint claiming to run past the end
    auto settings = parseInterfaces(overlong.data(), overlong.size(), 1);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_TRUE(settings[0].endpoints.empty());

    auto hugeTotal = good;
    hugeTotal[18 + 2] = 0xFF;  // wTotalLength beyond the block
    hugeTotal[18 + 3] = 0xFF;
    EXPECT_TRUE(choosePrinterInterface(parseInterfaces(hugeTotal.data(), hugeTotal.size(), 1)));

    EXPECT_TRUE(parseInterfaces(nullptr, 0, 1).empty());
}

// Configuration headers whose own length (bLength) does not fit in what is
// left of the block. Each block is copied into an allocation of exactly its
// size, so a read past its end is caught by the sanitizer builds.
struct DamagedHeaderCase {
    const char* name;
    std::vector<uint8_t> tail;  // what follows the 18-byte device descriptor
};

void PrintTo(const DamagedHeaderCase& c, std::ostream* os) { *os << c.name; }

class DamagedConfigurationHeader : public testing::TestWithParam<DamagedHeaderCase> {};

TEST_P(DamagedConfigurationHeader, GivesNoInterfacesAndStaysInside) {
    std::vector<uint8_t> block = descriptors(0x1234, 0x5678, {});
    const auto& tail = GetParam().tail;
    block.insert(block.end(), tail.begin(), tail.end());
    const std::vector<uint8_t> exact(block.begin(), block.end());
    for (int active : {0, 1, 2}) {
        auto settings = parseInterfaces(exact.data(), exact.size(), active);
        EXPECT_FALSE(choosePrinterInterface(settings)) << active;
    }
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const DamagedHeaderCase kDamagedHeaderCases[] = {
    // bLength 32, wTotalLength 1792, and only the nine header bytes there.
    {"LongHeaderCutAfterNineBytes", {0x20, 0x02, 0x00, 0x07, 0x01, 0x01, 0x00, 0xC0, 0x32}},
    {"LongHeaderCutInside",
     {0x20, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32, 9, 4, 0, 0, 2, 7, 1, 2, 0}},
    {"HeaderLongerThanItsTotal", {0x10, 0x02, 0x0C, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32, 0, 0, 0}},
    {"MaximalHeaderLength", {0xFF, 0x02, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0xC0, 0x32}},
    // A good configuration 2 first, then a damaged configuration 1.
    {"DamagedSecondConfiguration",
     std::vector<uint8_t>{9, 2, 9, 0, 0, 2, 0, 0xC0, 0x32} +
         std::vector<uint8_t>{0x40, 0x02, 0x00, 0x01, 0x01, 0x01, 0x00, 0xC0, 0x32, 7, 5}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedConfigurationHeader, testing::ValuesIn(kDamagedHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The packet size search over a fake network path: which candidates it tries, what it settles on, when it writes
// SCPS0 itself, and how it ends on failures and on its time limit.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevTestPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kDoNotFragment = 0x40000000;

// A path that passes every packet up to a size; records what the search does to it.
struct FakePath {
    int32_t passesUpTo = 0;
    uint32_t writeStatus = 0;
    uint32_t failingTestStatus = 0;  // returned by the test of failAtCandidate
    int32_t failAtCandidate = -1;
    uint32_t msPerClockRead = 0;

    std::vector<int32_t> candidates;
    std::vector<uint32_t> writes;
    uint32_t clock = 1000;

    gev::PacketSearchOps ops()
    {
        gev::PacketSearchOps o;
        o.test = [this](uint32_t candidate, uint32_t& size) -> uint32_t {
            candidates.push_back(static_cast<int32_t>(candidate));
            if (static_cast<int32_t>(candidate) == failAtCandidate)
                return failingTestStatus;
            size = static_cast<int32_t>(candidate) <= passesUpTo ? candidate : 0;
            return 0;
        };
        o.writeScps = [this](uint32_t value) {
            writes.push_back(value);
            return writeStatus;
        };
        o.nowMs = [this] { return clock += msPerClockRead; };
        return o;
    }
};

struct SearchCase {
    std::string name;
    gev::PacketSearchLimits limits;
    int32_t passesUpTo;
    std::vector<int32_t> candidates;
    uint32_t result;
    std::vector<uint32_t> writes;
};

class PacketSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PacketSearch, TriesTheCandidatesAndSettles)
{
    const SearchCase& c = GetParam();
    FakePath path;
    path.passesUpTo = c.passesUpTo;
    uint32_t result = 0xDEAD;
    EXPECT_EQ(gev::findMaxPacketSize(c.limits, path.ops(), result), 0u);
    EXPECT_EQ(path.candidates, c.candidates);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(path.writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PacketSearch,
    ::testing::Values(
        // Everything up to the adapter's MTU passes: the search climbs to it and ends on the repeated candidate,
        // leaving SCPS0 to the caller.
        SearchCase{"Mtu1500PassesAll",
                   {576, 9000, 4, 1500},
                   1500,
                   {748, 1124, 1312, 1408, 1456, 1480, 1492, 1496, 1500, 1500},
                   1500,
                   {}},
        // A jumbo adapter with a 1500-byte path: the search comes down from 4500 and narrows in on 1500.
        // The last success is tried once more: the repeated candidate is what ends the search.
        SearchCase{"Mtu9000Path1500",
                   {576, 9000, 4, 9000},
                   1500,
                   {4500, 2824, 1988, 1568, 1360, 1464, 1516, 1492, 1504, 1500, 1500},
                   1500,
                   {}},
        // Two failures in a row after a success: the best size goes to SCPS0 with do-not-fragment, and that is
        // the result.
        SearchCase{"TwoFailuresAfterSuccess",
                   {576, 9000, 4, 1500},
                   800,
                   {748, 1124, 936},
                   748,
                   {748 | kDoNotFragment}},
        // A step below 4 counts as 4 and a maximum of 0 as 20000 (then the MTU caps it).
        SearchCase{"StepAndMaximumDefaults",
                   {576, 0, 1, 1500},
                   1500,
                   {748, 1124, 1312, 1408, 1456, 1480, 1492, 1496, 1500, 1500},
                   1500,
                   {}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

TEST(PacketSearchEnd, CandidatesAboveTheMtuFailWithoutATest)
{
    FakePath path;
    path.passesUpTo = 20000;
    uint32_t result = 0;
    // Maximum below the MTU: the candidates stay below it and every one is tested.
    EXPECT_EQ(gev::findMaxPacketSize({576, 1500, 4, 9000}, path.ops(), result), 0u);
    EXPECT_EQ(result, 1500u);
    for (int32_t c : path.candidates)
        EXPECT_LE(c, 1500);
}

TEST(PacketSearchEnd, FailingTestEndsTheSearchWithItsStatus)
{
    FakePath path;
    path.passesUpTo = 1500;
    path.failAtCandidate = 1312;
    path.failingTestStatus = GEV_LIB_STATUS(GEV_STATUS_TEST_PACKET_DATA_ERROR);
    uint32_t result = 0;
    EXPECT_EQ(gev::findMaxPacketSize({576, 9000, 4, 1500}, path.ops(), result), path.failingTestStatus);
    EXPECT_EQ(path.candidates.back(), 1312);
    EXPECT_EQ(result, 0u);
}

TEST(PacketSearchEnd, WriteRefusedAsInvalidGoesOnOtherFailuresEnd)
{
    FakePath invalid;
    invalid.passesUpTo = 800;
    invalid.writeStatus = GEV_LIB_STATUS(GEV_STATUS_INVALID_PARAMETER);
    uint32_t result = 0;
    EXPECT_EQ(gev::findMaxPacketSize({576, 9000, 4, 1500}, invalid.ops(), result), 0u);
    EXPECT_GT(invalid.candidates.size(), 3u); // the search went on after the refused write
    ASSERT_GE(invalid.writes.size(), 1u);
    EXPECT_EQ(invalid.writes.front(), 748 | kDoNotFragment);

    FakePath busy;
    busy.passesUpTo = 800;
    busy.writeStatus = GEV_STATUS_BUSY;
    EXPECT_EQ(gev::findMaxPacketSize({576, 9000, 4, 1500}, busy.ops(), result), GEV_STATUS_BUSY);
    EXPECT_EQ(busy.writes, std::vector<uint32_t>{748 | kDoNotFragment});
}

TEST(PacketSearchEnd, TimeLimit)
{
    FakePath path;
    path.passesUpTo = 1500;
    path.msPerClockRead = 1000; // every trial seems to take a second
    uint32_t result = 0;
    EXPECT_EQ(gev::findMaxPacketSize({576, 9000, 4, 1500}, path.ops(), result), GEV_LIB_STATUS(GEV_STATUS_TIMEOUT));
    // 3000 ms is still within the limit: the fourth trial's end passes it.
    EXPECT_EQ(path.candidates.size(), 4u);
    EXPECT_EQ(result, 0u);
}

TEST(PacketSearchEnd, NothingPassesEndsWithoutAResult)
{
    FakePath path;
    path.passesUpTo = 0;
    path.msPerClockRead = 1; // bounds the run should the candidates never repeat
    uint32_t result = 0xDEAD;
    const uint32_t status = gev::findMaxPacketSize({576, 9000, 4, 1500}, path.ops(), result);
    // Either the candidates repeat or the time limit ends it; no size worked in any case.
    EXPECT_TRUE(status == 0 || status == GEV_LIB_STATUS(GEV_STATUS_TIMEOUT)) << std::hex << status;
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(path.writes.empty());
}

} // namespace

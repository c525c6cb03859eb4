#pragma once
// Addresses and bits of the GigE Vision bootstrap register map used by the host library and the simulator.
#include <cstdint>

namespace zv::gige::bootstrap {

// Device identity and network configuration.
constexpr uint32_t Version = 0x0000;                  // major << 16 | minor
constexpr uint32_t DeviceMode = 0x0004;
constexpr uint32_t MacHigh = 0x0008;                  // MAC bytes 0 and 1 in the low 16 bits
constexpr uint32_t MacLow = 0x000C;                   // MAC bytes 2 to 5
constexpr uint32_t NetworkCapability = 0x0010;
constexpr uint32_t CurrentIpConfig = 0x0014;          // IpConfig* bits
constexpr uint32_t CurrentIp = 0x0024;
constexpr uint32_t CurrentSubnetMask = 0x0034;
constexpr uint32_t CurrentGateway = 0x0044;
constexpr uint32_t ManufacturerName = 0x0048;         // 32 bytes
constexpr uint32_t ModelName = 0x0068;                // 32 bytes
constexpr uint32_t DeviceVersion = 0x0088;            // 32 bytes
constexpr uint32_t ManufacturerInfo = 0x00A8;         // 48 bytes
constexpr uint32_t SerialNumber = 0x00D8;             // 16 bytes
constexpr uint32_t UserDefinedName = 0x00E8;          // 16 bytes
constexpr uint32_t FirstUrl = 0x0200;                 // 512 bytes
constexpr uint32_t SecondUrl = 0x0400;                // 512 bytes
constexpr uint32_t UrlSize = 512;
constexpr uint32_t NumberOfInterfaces = 0x0600;
constexpr uint32_t PersistentIp = 0x064C;
constexpr uint32_t PersistentSubnetMask = 0x065C;
constexpr uint32_t PersistentGateway = 0x066C;
constexpr uint32_t LinkSpeed = 0x0670;

// Channels and capabilities.
constexpr uint32_t NumberOfMessageChannels = 0x0900;
constexpr uint32_t NumberOfStreamChannels = 0x0904;
constexpr uint32_t NumberOfActionSignals = 0x0908;
constexpr uint32_t ActionDeviceKey = 0x090C;
constexpr uint32_t GvspCapability = 0x092C;
constexpr uint32_t MessageChannelCapability = 0x0930;
constexpr uint32_t GvcpCapability = 0x0934;
constexpr uint32_t HeartbeatTimeout = 0x0938;         // ms
constexpr uint32_t TimestampFrequencyHigh = 0x093C;
constexpr uint32_t TimestampFrequencyLow = 0x0940;
constexpr uint32_t TimestampControl = 0x0944;         // TimestampControl* bits, write only
constexpr uint32_t TimestampValueHigh = 0x0948;       // latched value
constexpr uint32_t TimestampValueLow = 0x094C;
constexpr uint32_t DiscoveryAckDelay = 0x0950;        // ms: answers to discovery wait a random time up to this
constexpr uint32_t GvcpConfiguration = 0x0954;        // GvcpConfig* bits
constexpr uint32_t PendingTimeout = 0x0958;           // ms
constexpr uint32_t GvspConfiguration = 0x0960;        // GvspConfig* bits

// Control, message and stream channel 0.
constexpr uint32_t Ccp = 0x0A00;                      // Ccp* bits
constexpr uint32_t PrimaryApplicationPort = 0x0A04;
constexpr uint32_t PrimaryApplicationIp = 0x0A14;
constexpr uint32_t Mcp = 0x0B00;                      // host port of the message channel
constexpr uint32_t Mcda = 0x0B10;                     // host address of the message channel
constexpr uint32_t Mctt = 0x0B14;                     // ms
constexpr uint32_t Mcrc = 0x0B18;
constexpr uint32_t Mcsp = 0x0B1C;                     // device source port of the message channel
constexpr uint32_t Scp0 = 0x0D00;                     // host port in the low 16 bits
constexpr uint32_t Scps0 = 0x0D04;                    // Scps* bits, packet size in the low 16 bits
constexpr uint32_t Scpd0 = 0x0D08;                    // inter-packet delay in timestamp ticks
constexpr uint32_t Scda0 = 0x0D18;
constexpr uint32_t Scsp0 = 0x0D1C;                    // device source port of the stream channel
constexpr uint32_t Scc0 = 0x0D20;
constexpr uint32_t Sccfg0 = 0x0D24;

// Manifest table and action groups.
constexpr uint32_t ManifestHeader = 0x9000;           // number of entries in the top 6 bits
constexpr uint32_t ManifestEntry0 = 0x9008;           // version word, then the URL register address at +4
constexpr uint32_t ActionGroupKey0 = 0x9800;
constexpr uint32_t ActionGroupMask0 = 0x9804;

// GVCP Capability bits.
constexpr uint32_t CapConcatenation = 0x00000001;
constexpr uint32_t CapWriteMem = 0x00000002;
constexpr uint32_t CapPacketResend = 0x00000004;
constexpr uint32_t CapEvent = 0x00000008;
constexpr uint32_t CapEventData = 0x00000010;
constexpr uint32_t CapPendingAck = 0x00000020;
constexpr uint32_t CapAction = 0x00000040;
constexpr uint32_t CapScheduledAction = 0x00020000;
constexpr uint32_t CapWritableDiscoveryAckDelay = 0x00800000;
constexpr uint32_t CapDiscoveryAckDelay = 0x01000000;
constexpr uint32_t CapTestData = 0x02000000;          // test packets carry the LFSR sequence
constexpr uint32_t CapManifestTable = 0x04000000;
constexpr uint32_t CapHeartbeatDisable = 0x20000000;
constexpr uint32_t CapSerialNumber = 0x40000000;
constexpr uint32_t CapUserDefinedName = 0x80000000;

constexpr uint32_t GvspCapSourcePort = 0x80000000;    // SCSP0 is implemented
constexpr uint32_t GvspCapLegacyBlockId = 0x40000000; // 16-bit block ids still available on a 2.x device
constexpr uint32_t McCapSourcePort = 0x80000000;      // MCSP is implemented

constexpr uint32_t GvcpConfigHeartbeatDisable = 0x00000001;
constexpr uint32_t GvcpConfigPendingAck = 0x00000002;
constexpr uint32_t GvspConfigExtendedIds = 0x40000000;

constexpr uint32_t CcpExclusive = 0x00000001;
constexpr uint32_t CcpControl = 0x00000002;
constexpr uint32_t CcpSwitchoverEnable = 0x00000004;

constexpr uint32_t ScpsFireTestPacket = 0x80000000;
constexpr uint32_t ScpsDoNotFragment = 0x40000000;
constexpr uint32_t ScpsSizeMask = 0x0000FFFF;

constexpr uint32_t IpConfigPersistent = 0x00000001;
constexpr uint32_t IpConfigDhcp = 0x00000002;
constexpr uint32_t IpConfigLinkLocal = 0x00000004;

constexpr uint32_t TimestampControlReset = 0x00000001;
constexpr uint32_t TimestampControlLatch = 0x00000002;

// Manifest header value for a number of entries.
constexpr uint32_t manifestHeaderValue(uint32_t entries) { return entries << 26; }
constexpr uint32_t manifestEntryCount(uint32_t header) { return header >> 26; }

} // namespace zv::gige::bootstrap

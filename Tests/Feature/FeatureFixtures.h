/*
 * Builds register description XML texts for the feature layer tests. `describe` wraps node
 * elements in a root element that declares the `Device` port and, unless told otherwise, the
 * `ConnectorDevice` port. `intReg` builds one integer register element. `camera` joins the two
 * into a single description that the `FeatureTestDevice` serves and the tree, polling and viewer
 * tests load.
 */
#pragma once
// Description texts of the feature layer tests.

#include <string>

namespace featuretest {

// The nodes text goes in after the port declarations. Passing false for `withConnectorPort` leaves
// only `Device` declared, so a register whose `pPort` is `ConnectorDevice` then points at no
// declared port.
inline std::string describe(const std::string& nodes, bool withConnectorPort = true)
{
    return std::string("<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"FeatCam\" VendorName=\"Zv\" "
                       "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\">\n"
                       "<Port Name=\"Device\"/>\n") +
           (withConnectorPort ? "<Port Name=\"ConnectorDevice\"/>\n" : "") + nodes + "\n</RegisterDescription>\n";
}

// Every register it builds is 4 bytes, unsigned and little-endian. The `extra` text is inserted
// after `pPort` and before `Sign`; callers use it for `PollingTime` or `Cachable` elements.
inline std::string intReg(const char* name, const char* address, const char* access = "RW",
                          const char* port = "Device", const char* extra = "")
{
    return std::string("<IntReg Name=\"") + name + "\"><Address>" + address + "</Address><Length>4</Length>" +
           "<AccessMode>" + access + "</AccessMode><pPort>" + port + "</pPort>" + extra +
           "<Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n";
}

// A small camera: every feature kind the C interface reads, categories with a feature listed twice.
inline std::string camera()
{
    // Root lists Width directly and also through ImageFormat, so the tree holds Width twice.
    // Hidden's `pIsImplemented` points at Constant, whose value is 0. Temperature is a read-only
    // `NoCache` register with a polling time, so only polling can see changes to it. PayloadSize
    // is `W*H` over Width and Height. LinkSpeed sits at 0x10 on the `ConnectorDevice` port, which
    // the test device keeps in its second space.
    return describe(R"(
<Category Name="Root"><pFeature>ImageFormat</pFeature><pFeature>Acquisition</pFeature><pFeature>Width</pFeature></Category>
<Category Name="ImageFormat">
  <pFeature>Width</pFeature><pFeature>Height</pFeature><pFeature>PayloadSize</pFeature><pFeature>PixelFormat</pFeature>
  <pFeature>Gain</pFeature><pFeature>ReverseX</pFeature><pFeature>DeviceUserID</pFeature><pFeature>Constant</pFeature>
</Category>
<Category Name="Acquisition"><pFeature>AcquisitionStart</pFeature><pFeature>Temperature</pFeature><pFeature>Empty</pFeature></Category>
<Category Name="Empty"/>
<Integer Name="Width"><ToolTip>Image width</ToolTip><Description>Width of the image</Description>
  <pValue>WidthReg</pValue><Min>8</Min><Max>4096</Max><Inc>8</Inc></Integer>
<Integer Name="Height"><pValue>HeightReg</pValue><Min>1</Min><Max>3072</Max></Integer>
<IntSwissKnife Name="PayloadSize"><pVariable Name="W">Width</pVariable><pVariable Name="H">Height</pVariable><Formula>W*H</Formula></IntSwissKnife>
<Enumeration Name="PixelFormat"><pValue>PixelFormatReg</pValue>
  <EnumEntry Name="Mono8"><Value>17301505</Value></EnumEntry>
  <EnumEntry Name="Hidden"><pIsImplemented>Constant</pIsImplemented><Value>3</Value></EnumEntry>
  <EnumEntry Name="Mono16"><Value>17825799</Value></EnumEntry>
</Enumeration>
<Float Name="Gain"><pValue>GainReg</pValue><Min>0</Min><Max>48</Max></Float>
<FloatReg Name="GainReg"><Address>0x10C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>
<Boolean Name="ReverseX"><pValue>ReverseXReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
<StringReg Name="DeviceUserID"><Address>0x200</Address><Length>300</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<Integer Name="Constant"><Value>0</Value></Integer>
<Command Name="AcquisitionStart"><pValue>AcquisitionStartReg</pValue><CommandValue>1</CommandValue></Command>
)" + intReg("WidthReg", "0x100") +
                    intReg("HeightReg", "0x104") + intReg("PixelFormatReg", "0x108") + intReg("ReverseXReg", "0x110") +
                    intReg("AcquisitionStartReg", "0x130") +
                    intReg("Temperature", "0x120", "RO", "Device", "<PollingTime>10</PollingTime><Cachable>NoCache</Cachable>") +
                    intReg("LinkSpeed", "0x10", "RO", "ConnectorDevice"));
}

} // namespace featuretest

#include "CameraCommands.h"

#include "CameraSession.h"
#include "FeatureValues.h"

#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

using namespace zvcam;
using nlohmann::json;

namespace {

const char* kCommonOptions = "options: --device SERIAL|IP|INDEX  --json  --timeout MS (discovery, default 500)\n";

std::string usage(const char* line)
{
    return std::string("usage: ") + line + "\n" + kCommonOptions;
}

json cameraJson(size_t index, const ZV_DEVICE_INFO& info)
{
    json item{{"index", index},
              {"model", info.chModelName},
              {"serial", info.chSerialNumber},
              {"manufacturer", info.chManufacturerName},
              {"version", info.chDeviceVersion},
              {"userName", info.chUserDefinedName},
              {"access", accessStatusText(info.nAccessStatus)}};
    if (info.nTLayerType == ZV_TLAYER_GIGE) {
        const ZV_GIGE_DEVICE_INFO& g = info.SpecialInfo.stGigEInfo;
        item["transport"] = "GigE";
        item["ip"] = ipText(g.nCurrentIp);
        item["mask"] = ipText(g.nCurrentSubNetMask);
        item["gateway"] = ipText(g.nDefaultGateWay);
        item["mac"] = macText(g.chMacAddress);
        item["adapter"] = std::string(g.chAdapterName, strnlen(g.chAdapterName, sizeof g.chAdapterName));
        item["adapterIp"] = ipText(g.nAdapterIp);
        item["adapterMac"] = macText(g.chAdapterMacAddress);
    } else {
        item["transport"] = "USB3";
        item["ip"] = "";
        item["adapter"] = std::string(info.SpecialInfo.stUsb3Info.chDeviceGUID);
        item["adapterIp"] = "";
    }
    return item;
}

void print(const json& doc)
{
    std::printf("%s\n", doc.dump(2).c_str());
}

} // namespace

int runListCommand(int argc, char** argv)
{
    return runCommand("list", [&] {
        const CameraOptions options = parseOptions(argc, argv, 0, 0, usage("zvcam list").c_str());
        const auto cameras = enumerateCameras(options);
        json doc = json::array();
        for (size_t i = 0; i < cameras.size(); ++i)
            doc.push_back(cameraJson(i, *cameras[i]));
        if (options.json) {
            print(doc);
            return kExitOk;
        }
        std::printf("%-3s %-20s %-16s %-15s %-24s %s\n", "#", "MODEL", "SERIAL", "IP", "ADAPTER", "ACCESS");
        for (const json& c : doc) {
            const std::string adapter = c["adapter"].get<std::string>() + " " + c["adapterIp"].get<std::string>();
            std::printf("%-3zu %-20s %-16s %-15s %-24s %s\n", c["index"].get<size_t>(),
                        c["model"].get<std::string>().c_str(), c["serial"].get<std::string>().c_str(),
                        c["ip"].get<std::string>().c_str(), adapter.c_str(), c["access"].get<std::string>().c_str());
        }
        if (doc.empty())
            std::printf("no camera found\n");
        return kExitOk;
    });
}

int runInfoCommand(int argc, char** argv)
{
    return runCommand("info", [&] {
        const CameraOptions options = parseOptions(argc, argv, 0, 0, usage("zvcam info").c_str());
        const json doc = cameraJson(0, selectCamera(options));
        if (options.json) {
            print(doc);
            return kExitOk;
        }
        for (const auto& [key, value] : doc.items())
            if (key != "index")
                std::printf("%-13s %s\n", key.c_str(), valueText(value).c_str());
        return kExitOk;
    });
}

int runFeaturesCommand(int argc, char** argv)
{
    return runCommand("features", [&] {
        const CameraOptions options = parseOptions(argc, argv, 0, 0, usage("zvcam features").c_str());
        const ZV_DEVICE_INFO info = selectCamera(options);
        CameraHandle camera(info, readAccessMode(info));
        const json tree = featureTree(camera.get());
        if (options.json)
            print(tree);
        else
            std::fputs(featureTreeText(tree).c_str(), stdout);
        return kExitOk;
    });
}

namespace {

// Prints a feature's value after get or set.
int printValue(const CameraOptions& options, void* handle, const std::string& name)
{
    const _ZV_XML_INTERFACE_TYPE_ type = featureType(handle, name);
    const json value = featureValue(handle, name, type);
    if (options.json)
        print(json{{"name", name}, {"type", interfaceText(type)}, {"value", value}});
    else
        std::printf("%s\n", valueText(value).c_str());
    return kExitOk;
}

} // namespace

int runGetCommand(int argc, char** argv)
{
    return runCommand("get", [&] {
        const CameraOptions options = parseOptions(argc, argv, 1, 1, usage("zvcam get NAME").c_str());
        const ZV_DEVICE_INFO info = selectCamera(options);
        CameraHandle camera(info, readAccessMode(info));
        return printValue(options, camera.get(), options.args[0]);
    });
}

int runSetCommand(int argc, char** argv)
{
    return runCommand("set", [&] {
        const CameraOptions options = parseOptions(argc, argv, 2, 2, usage("zvcam set NAME VALUE").c_str());
        CameraHandle camera(selectCamera(options), ZV_ACCESS_CONTROL);
        setFeature(camera.get(), options.args[0], options.args[1]);
        return printValue(options, camera.get(), options.args[0]);
    });
}

int runExecCommand(int argc, char** argv)
{
    return runCommand("exec", [&] {
        const CameraOptions options = parseOptions(argc, argv, 1, 1, usage("zvcam exec NAME").c_str());
        CameraHandle camera(selectCamera(options), ZV_ACCESS_CONTROL);
        const std::string& name = options.args[0];
        if (featureType(camera.get(), name) != IFT_ICommand)
            throw CommandError(kExitUsage, name + " is no command");
        check(ZV_XML_ExecuteCommand(camera.get(), name.c_str()), "execute " + name);
        if (options.json)
            print(json{{"name", name}, {"executed", true}});
        else
            std::printf("%s executed\n", name.c_str());
        return kExitOk;
    });
}

int runIpCommand(int argc, char** argv)
{
    return runCommand("ip", [&] {
        const std::string text = usage("zvcam ip force|persistent IP MASK [GATEWAY]\n       zvcam ip dhcp|lla");
        const CameraOptions options = parseOptions(argc, argv, 1, 4, text.c_str());
        const std::string& kind = options.args[0];
        const ZV_DEVICE_INFO info = selectCamera(options);
        const ZV_GIGE_DEVICE_INFO& g = info.SpecialInfo.stGigEInfo;
        uint32_t ip = g.nCurrentIp, mask = g.nCurrentSubNetMask, gateway = g.nDefaultGateWay;
        const bool addressed = kind == "force" || kind == "persistent";
        if (addressed) {
            if (options.args.size() < 3 || !parseIp(options.args[1], ip) || !parseIp(options.args[2], mask) ||
                (options.args.size() == 4 && !parseIp(options.args[3], gateway)))
                throw CommandError(kExitUsage, "give IP MASK [GATEWAY] as dotted addresses");
            if (options.args.size() == 3)
                gateway = 0;
        } else if (kind != "dhcp" && kind != "lla") {
            throw CommandError(kExitUsage, "unknown ip action '" + kind + "' (force, persistent, dhcp, lla)");
        } else if (options.args.size() != 1) {
            throw CommandError(kExitUsage, kind + " takes no addresses");
        }
        CameraHandle camera(info, -1);
        if (kind == "force")
            check(ZV_GIGE_ForceIp(camera.get(), ip, mask, gateway), "force ip");
        else
            check(ZV_GIGE_SetIpConfig(camera.get(),
                                      kind == "persistent" ? ZV_IP_CFG_PERSISTENT
                                      : kind == "dhcp"     ? ZV_IP_CFG_DHCP
                                                           : ZV_IP_CFG_LLA,
                                      ip, mask, gateway),
                  "ip " + kind);
        if (options.json)
            print(json{{"serial", info.chSerialNumber},
                       {"action", kind},
                       {"ip", ipText(ip)},
                       {"mask", ipText(mask)},
                       {"gateway", ipText(gateway)}});
        else
            std::printf("%s: ip %s %s/%s gateway %s done\n", info.chSerialNumber, kind.c_str(), ipText(ip).c_str(),
                        ipText(mask).c_str(), ipText(gateway).c_str());
        return kExitOk;
    });
}

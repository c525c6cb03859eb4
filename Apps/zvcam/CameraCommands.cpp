/*
 * Implements the camera subcommands, each running its body as a lambda inside runCommand. Each
 * follows the same path: parseOptions splits the common options from the positional arguments,
 * selectCamera finds the camera named by --device, and a CameraHandle opens it with the access
 * mode the command needs. The result is built as a JSON value first, then either printed as it is
 * or turned into text, so the text and JSON forms carry the same fields. Failures travel as
 * CommandError with an exit status.
 */
#include "CameraCommands.h"

#include "CameraSession.h"
#include "FeatureValues.h"

#include <cstdint>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

using namespace zvcam;
using nlohmann::json;

namespace {

// Appended by usage to each subcommand's own usage line, so --help and argument-count errors also
// show the shared options.
const char* kCommonOptions = "options: --device SERIAL|IP|INDEX  --json  --timeout MS (discovery, default 500)\n";

std::string usage(const char* line)
{
    return std::string("usage: ") + line + "\n" + kCommonOptions;
}

// Builds the record used by list and info. Both transports set index, model, serial, manufacturer,
// version, userName, access, transport, ip, adapter and adapterIp, which the list table reads for
// every camera; mask, gateway and the MAC fields exist for GigE only.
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
        // The adapter name is taken up to its first NUL but never past the array, so a name that
        // fills the whole array is still read within bounds.
        item["adapter"] = std::string(g.chAdapterName, strnlen(g.chAdapterName, sizeof g.chAdapterName));
        item["adapterIp"] = ipText(g.nAdapterIp);
        item["adapterMac"] = macText(g.chAdapterMacAddress);
    } else {
        item["transport"] = "USB3";
        item["ip"] = "";
        // For USB3 the adapter field holds the device GUID, the same text findCamera accepts as
        // --device.
        item["adapter"] = std::string(info.SpecialInfo.stUsb3Info.chDeviceGUID);
        item["adapterIp"] = "";
    }
    return item;
}

// Indented by two spaces per level.
void print(const json& doc)
{
    std::printf("%s\n", doc.dump(2).c_str());
}

} // namespace

// Lists every camera from one enumeration without selecting any, and takes no positional argument.
// The index shown is the position in that enumeration, which is what --device INDEX looks up in a
// fresh one.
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
        // The text table is filled from the same JSON records, so a field added to cameraJson only
        // needs a column here.
        std::printf("%-3s %-9s %-20s %-16s %-15s %-24s %s\n", "#", "TRANSPORT", "MODEL", "SERIAL", "IP", "ADAPTER",
                    "ACCESS");
        for (const json& c : doc) {
            // Adapter name and adapter IP share one column; for USB3 the IP is empty and only the
            // GUID shows.
            const std::string adapter = c["adapter"].get<std::string>() + " " + c["adapterIp"].get<std::string>();
            std::printf("%-3zu %-9s %-20s %-16s %-15s %-24s %s\n", c["index"].get<size_t>(),
                        c["transport"].get<std::string>().c_str(), c["model"].get<std::string>().c_str(),
                        c["serial"].get<std::string>().c_str(),
                        c["ip"].get<std::string>().c_str(), adapter.c_str(), c["access"].get<std::string>().c_str());
        }
        // The header line is printed even when no camera answered, followed by this note.
        if (doc.empty())
            std::printf("no camera found\n");
        return kExitOk;
    });
}

// With no --device the first camera found is shown; the index is always 0 here and is left out of
// the text form.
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

namespace {

const char* kFeaturesUsage = "zvcam features [--names[=all|readable|writable|command]]\n"
                             "  --names[=KIND]  print only the names of the features, one a line: all (default),\n"
                             "                  readable, writable or command features";

// Only the exact forms listed are accepted. Every argument starting with --names is routed here,
// so --names=Writable or --names=foo ends in a usage error.
NameKind parseNameKind(const std::string& arg)
{
    const std::pair<const char*, NameKind> kinds[] = {{"--names", NameKind::All},
                                                      {"--names=all", NameKind::All},
                                                      {"--names=readable", NameKind::Readable},
                                                      {"--names=writable", NameKind::Writable},
                                                      {"--names=command", NameKind::Command}};
    for (const auto& [text, kind] : kinds)
        if (arg == text)
            return kind;
    throw CommandError(kExitUsage, "unknown option " + arg + " (--names=all|readable|writable|command)");
}

} // namespace

int runFeaturesCommand(int argc, char** argv)
{
    return runCommand("features", [&] {
        // --names[=KIND] lists names only (for completion and scripts); the other options are the common ones.
        std::optional<NameKind> names;
        std::vector<char*> rest;
        // Arguments starting with --names are taken out before parseOptions, which would reject
        // them as unknown options. When several are given the last one wins, and a bad one fails
        // before any camera is looked for.
        for (int i = 0; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("--names", 0) != 0) {
                rest.push_back(argv[i]);
                continue;
            }
            names = parseNameKind(arg);
        }
        const CameraOptions options =
            parseOptions(static_cast<int>(rest.size()), rest.data(), 0, 0, usage(kFeaturesUsage).c_str());
        const ZV_DEVICE_INFO info = selectCamera(options);
        // Opened only for reading: control access when the camera reports itself available,
        // monitor access otherwise.
        CameraHandle camera(info, readAccessMode(info));
        if (names) {
            // featureNames filters by the requested kind; with --json the names print as one
            // array.
            const std::vector<std::string> list = featureNames(camera.get(), *names);
            if (options.json)
                print(json(list));
            else
                for (const std::string& name : list)
                    std::printf("%s\n", name.c_str());
            return kExitOk;
        }
        // Without --names the whole tree with values is read, and the text form is rendered from
        // that same JSON.
        const json tree = featureTree(camera.get());
        if (options.json)
            print(tree);
        else
            std::fputs(featureTreeText(tree).c_str(), stdout);
        return kExitOk;
    });
}

namespace {

const char* kGetUsage =
    "zvcam get NAME\n"
    "  Integers with a hexadecimal, IPv4 or MAC representation print in that form (0x1F, 169.254.10.2,\n"
    "  02:5A:56:00:00:01); with --json the number is \"value\" and that form \"text\".";

// A feature with its value, for printing after get or set.
json valueItem(void* handle, const std::string& name)
{
    // The type is read first because putFeatureValue reads the value according to it; it also
    // fills the item's type field.
    const _ZV_XML_INTERFACE_TYPE_ type = featureType(handle, name);
    json item{{"name", name}, {"type", interfaceText(type)}};
    putFeatureValue(item, handle, name, type);
    return item;
}

// One feature write as given on the command line; the value stays text until checkFeatureText and
// setFeature interpret it.
struct Assignment {
    std::string name;
    std::string value;
};

const char* kSetUsage =
    "zvcam set NAME VALUE\n"
    "       zvcam set NAME=VALUE [NAME=VALUE]...\n"
    "  Several NAME=VALUE are set in the order given, after every name and value was checked. Integers take\n"
    "  decimal, 0x hexadecimal, IPv4 (a.b.c.d) and MAC (aa:bb:cc:dd:ee:ff) forms; enumerations entry names or\n"
    "  values; booleans true/false/1/0/on/off. The values are printed as read back; with --json one object as\n"
    "  get prints it, or an array of them for several NAME=VALUE.";

// NAME VALUE, or one or more NAME=VALUE (applied in the order given). The first argument decides the form.
std::vector<Assignment> parseAssignments(const std::vector<std::string>& args)
{
    std::vector<Assignment> assignments;
    if (args.empty())
        throw CommandError(kExitUsage, "give NAME VALUE or NAME=VALUE...");
    // The first argument picks the form. Gain 5 is one assignment, and so is Gain 5=3, with name
    // Gain and value 5=3, because only the first argument is searched for '='.
    if (args[0].find('=') == std::string::npos) {
        if (args.size() == 1)
            throw CommandError(kExitUsage, "no value for " + args[0] + " (give NAME VALUE or NAME=VALUE)");
        if (args.size() > 2)
            throw CommandError(kExitUsage, "'" + args[2] + "' is one argument too many (several features: " +
                                               "NAME=VALUE NAME=VALUE ...)");
        assignments.push_back({args[0], args[1]});
        return assignments;
    }
    // In this form every argument needs an '=' and a name before it. Only the first '=' splits, so
    // a value may contain '='. An empty value, as in Gain=, is kept and left to checkFeatureText.
    for (const std::string& arg : args) {
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            throw CommandError(kExitUsage, "'" + arg + "' is no NAME=VALUE (mixing NAME=VALUE with NAME VALUE)");
        if (eq == 0)
            throw CommandError(kExitUsage, "'" + arg + "' has no feature name before '='");
        assignments.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    }
    return assignments;
}

} // namespace

int runGetCommand(int argc, char** argv)
{
    return runCommand("get", [&] {
        // Exactly one positional argument: the feature name.
        const CameraOptions options = parseOptions(argc, argv, 1, 1, usage(kGetUsage).c_str());
        const ZV_DEVICE_INFO info = selectCamera(options);
        CameraHandle camera(info, readAccessMode(info));
        const json item = valueItem(camera.get(), options.args[0]);
        if (options.json)
            print(item);
        else
            std::printf("%s\n", itemText(item).c_str());
        return kExitOk;
    });
}

int runSetCommand(int argc, char** argv)
{
    return runCommand("set", [&] {
        // At least one argument and no upper bound. The camera is always opened with control
        // access, since it will be written to.
        const CameraOptions options = parseOptions(argc, argv, 1, SIZE_MAX, usage(kSetUsage).c_str());
        const std::vector<Assignment> assignments = parseAssignments(options.args);
        CameraHandle camera(selectCamera(options), ZV_ACCESS_CONTROL);
        // Every name and value is checked before the first write, so that a typo changes nothing.
        for (const Assignment& a : assignments)
            checkFeatureText(camera.get(), a.name, a.value);
        json done = json::array();
        for (const Assignment& a : assignments) {
            try {
                setFeature(camera.get(), a.name, a.value);
            } catch (const CommandError& e) {
                // When the first write fails nothing has changed, so the error goes out as it is.
                // A later failure names the features already written, since those stay set: with
                // A=1 B=2 where B fails, the message ends in (already set: A).
                if (done.empty())
                    throw;
                std::string applied;
                for (const json& item : done)
                    applied += (applied.empty() ? "" : ", ") + item["name"].get<std::string>();
                throw CommandError(e.exitStatus(), std::string(e.what()) + " (already set: " + applied + ")");
            }
            // A write-only feature has no value to show; the write itself went through.
            try {
                // The item shows the value as read back from the camera rather than the text
                // given.
                done.push_back(valueItem(camera.get(), a.name));
            } catch (const CommandError&) {
                // A read that fails after a successful write records the name with a null value
                // instead of failing the command.
                done.push_back(json{{"name", a.name}, {"value", nullptr}});
            }
        }
        // One assignment prints as get does; several print one NAME = VALUE line (one JSON object) each.
        if (options.json)
            print(done.size() == 1 ? done[0] : done);
        else if (done.size() == 1)
            std::printf("%s\n", itemText(done[0]).c_str());
        else
            for (const json& item : done)
                std::printf("%s = %s\n", item["name"].get<std::string>().c_str(), itemText(item).c_str());
        return kExitOk;
    });
}

int runExecCommand(int argc, char** argv)
{
    return runCommand("exec", [&] {
        // The feature type is checked first, so a name that is not a command ends in a usage error
        // rather than a library status.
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

// One to four arguments: the action, followed by IP, MASK and an optional GATEWAY for force and
// persistent only.
int runIpCommand(int argc, char** argv)
{
    return runCommand("ip", [&] {
        const std::string text = usage("zvcam ip force|persistent IP MASK [GATEWAY]\n       zvcam ip dhcp|lla");
        const CameraOptions options = parseOptions(argc, argv, 1, 4, text.c_str());
        const std::string& kind = options.args[0];
        const ZV_DEVICE_INFO info = selectCamera(options);
        const ZV_GIGE_DEVICE_INFO& g = info.SpecialInfo.stGigEInfo;
        // Starts from the camera's current settings; dhcp and lla pass these unchanged to
        // ZV_GIGE_SetIpConfig.
        uint32_t ip = g.nCurrentIp, mask = g.nCurrentSubNetMask, gateway = g.nDefaultGateWay;
        const bool addressed = kind == "force" || kind == "persistent";
        if (addressed) {
            if (options.args.size() < 3 || !parseIp(options.args[1], ip) || !parseIp(options.args[2], mask) ||
                (options.args.size() == 4 && !parseIp(options.args[3], gateway)))
                throw CommandError(kExitUsage, "give IP MASK [GATEWAY] as dotted addresses");
            // Without a gateway argument the gateway becomes 0, not the current one, so the output
            // shows 0.0.0.0.
            if (options.args.size() == 3)
                gateway = 0;
        } else if (kind != "dhcp" && kind != "lla") {
            throw CommandError(kExitUsage, "unknown ip action '" + kind + "' (force, persistent, dhcp, lla)");
        } else if (options.args.size() != 1) {
            throw CommandError(kExitUsage, kind + " takes no addresses");
        }
        // Mode -1 creates the handle without connecting it; the IP calls below are made on that
        // unconnected handle.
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
        // The addresses printed are the ones sent, not values read back from the camera.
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

// zvcam xml: loads a description over in-memory register spaces (zero-filled or from a dump), lists the
// feature tree, gets, sets and executes features in the order given, and prints every port access.
#include "RegisterDump.h"
#include "StateFolder.h"
#include "Subcommands.h"

#include "GenICam/GenICamException.h"
#include "GenICam/MemoryPort.h"
#include "GenICam/NodeMap.h"
#include "GenICam/Port.h"
#include "GenICam/ValueText.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ZvGenICam;

namespace {

const char* kUsage =
    "usage: zvcam xml FILE [--registers DUMP] [--list] [--get NAME]... [--set NAME=VALUE]... [--exec NAME]... "
    "[--json]\n"
    "  FILE             GenICam description (XML)\n"
    "  --registers DUMP fill the register spaces from lines 'PORT ADDRESS HEXBYTES' (default: all zero)\n"
    "  --list           list the feature tree with kinds, access modes and values\n"
    "  --get NAME       print a feature's value\n"
    "  --set NAME=VALUE set a feature from text (numbers, 0x hexadecimal, IPv4 a.b.c.d, MAC aa:bb:cc:dd:ee:ff,\n"
    "                   enumeration entry names, true/false, text)\n"
    "  --exec NAME      execute a command\n"
    "  --json           print one JSON document instead of text (integers as numbers, with \"text\" beside them\n"
    "                   for hexadecimal, IPv4 and MAC representations)\n"
    "Gets, sets and executes run in the order given; every port access is printed.\n";

// Separates argument mistakes, which get the usage text and exit status 2, from failures while
// running, which get status 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Action {
    enum class Kind { Get, Set, Exec } kind;
    std::string name;
    std::string value;
};

struct Options {
    std::string file;
    std::string dump;
    bool list = false;
    bool json = false;
    bool help = false;
    std::vector<Action> actions;
};

// Arguments come without the subcommand name. Gets, sets and execs are kept in command-line order.
// Paths are resolved with userPath during parsing, so they are relative to the starting directory
// rather than the state folder.
Options parseArguments(int argc, char** argv)
{
    Options o;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the following argument by advancing the loop index, so an option's value is
        // never parsed as an option or as FILE.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw UsageError(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--registers") {
            o.dump = zvcam::userPath(value());
        } else if (arg == "--list") {
            o.list = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--get") {
            o.actions.push_back({Action::Kind::Get, value(), ""});
        } else if (arg == "--exec") {
            o.actions.push_back({Action::Kind::Exec, value(), ""});
        } else if (arg == "--set") {
            std::string assignment = value();
            size_t eq = assignment.find('=');
            // An empty name is refused, but an empty value is allowed: "Name=" sets the feature
            // from empty text.
            if (eq == std::string::npos || eq == 0) {
                throw UsageError("--set needs NAME=VALUE, got '" + assignment + "'");
            }
            o.actions.push_back({Action::Kind::Set, assignment.substr(0, eq), assignment.substr(eq + 1)});
        } else if (arg.rfind("--", 0) == 0) {
            throw UsageError("unknown option " + arg);
        } else if (o.file.empty()) {
            o.file = zvcam::userPath(arg);
        } else {
            throw UsageError("more than one FILE: '" + o.file + "' and '" + arg + "'");
        }
    }
    // --help alone is accepted without a FILE.
    if (o.file.empty() && !o.help) {
        throw UsageError("no description FILE given");
    }
    return o;
}

std::string kindLabel(const Node& n) { return std::string(n.kindName()); }

// Reads a node's value once: the text as printed, and into entry the JSON value (integers as numbers, with the
// text beside them where their representation is hexadecimal, IPv4 or MAC; everything else as text).
std::string putValue(nlohmann::json& entry, Node& n)
{
    // Integers are read through getIntValue once, and that one value gives both the JSON number
    // and the text. Every other kind is stored as its toString text.
    if (n.principalInterfaceType() != InterfaceType::Integer) {
        std::string text = n.toString();
        entry["value"] = text;
        return text;
    }
    const int64_t value = n.getIntValue();
    const Representation representation = n.intRepresentation();
    std::string text = intToText(value, representation);
    entry["value"] = value;
    if (representation == Representation::HexNumber || representation == Representation::IPV4Address ||
        representation == Representation::MACAddress) {
        entry["text"] = text;
    }
    return text;
}

// run loads the description, gives each port an in-memory space, fills the spaces from the dump,
// lists, then performs the actions. Ports must be connected before the dump or any feature is
// read. Port accesses reach report through each space's observer: printed at once in text mode, so
// they interleave with action output, or collected into m_accesses for the final JSON document.
class XmlSession {
public:
    explicit XmlSession(const Options& options) : m_options(options) {}

    int run()
    {
        // An exception from any step ends the run before the JSON document is printed, so JSON
        // output appears only when everything succeeded.
        m_map = NodeMap::fromFile(m_options.file);
        connectPorts();
        if (!m_options.dump.empty()) {
            fillFromDump();
        }
        if (m_options.list) {
            list();
        }
        for (const Action& a : m_options.actions) {
            perform(a);
        }
        if (m_options.json) {
            nlohmann::json doc;
            doc["file"] = m_options.file;
            doc["model"] = std::string(m_map->modelName());
            doc["vendor"] = std::string(m_map->vendorName());
            doc["schema"] = m_map->schemaVersion();
            if (m_options.list) {
                doc["features"] = m_features;
            }
            doc["actions"] = m_results;
            doc["accesses"] = m_accesses;
            std::cout << doc.dump(2) << "\n";
        }
        return 0;
    }

private:
    void connectPorts()
    {
        for (Port* port : m_map->ports()) {
            auto space = std::make_unique<MemoryPort>();
            std::string name(port->name());
            // The observer captures this, so the spaces must not be used after the session is
            // gone; they are owned by m_spaces, a member of the session.
            space->setObserver([this, name](const MemoryPort::Access& a) { report(name, a); });
            m_map->connect(space.get(), port->name());
            m_spaces[name] = std::move(space);
        }
    }

    void fillFromDump()
    {
        // Lines are applied in file order. A port name the description lacks stops the run at that
        // line.
        for (const RegisterDumpLine& line : readRegisterDump(m_options.dump)) {
            auto it = m_spaces.find(line.port);
            if (it == m_spaces.end()) {
                throw std::runtime_error("register dump names port '" + line.port + "', which the description lacks");
            }
            it->second->fill(line.address, line.bytes);
        }
    }

    void report(const std::string& port, const MemoryPort::Access& a)
    {
        std::string hex = bytesToHex(a.bytes.data(), a.bytes.size());
        if (m_options.json) {
            m_accesses.push_back({{"port", port}, {"op", a.isWrite ? "write" : "read"}, {"address", a.address},
                                  {"length", a.bytes.size()}, {"bytes", hex}});
            return;
        }
        // The operation is padded to 5 characters so read and write lines align, and the address
        // is printed as at least 8 upper-case hex digits.
        std::printf("%-5s %s 0x%08llX %zu %s\n", a.isWrite ? "write" : "read", port.c_str(),
                    static_cast<unsigned long long>(a.address), a.bytes.size(), hex.c_str());
    }

    Node& find(const std::string& name)
    {
        Node* n = m_map->node(name);
        if (n == nullptr) {
            throw std::runtime_error("no feature '" + name + "' in " + m_options.file);
        }
        return *n;
    }

    void perform(const Action& a)
    {
        // Unknown names throw before anything is printed or recorded for this action.
        Node& n = find(a.name);
        nlohmann::json result{{"name", a.name}};
        switch (a.kind) {
        case Action::Kind::Get: {
            result["action"] = "get";
            std::string value = putValue(result, n);
            if (!m_options.json) {
                std::printf("%s = %s\n", a.name.c_str(), value.c_str());
            }
            break;
        }
        case Action::Kind::Set:
            // Printing and recording come after fromString, so a rejected value ends the run
            // without a "<-" line.
            n.fromString(a.value);
            result["action"] = "set";
            result["value"] = a.value;
            if (!m_options.json) {
                std::printf("%s <- %s\n", a.name.c_str(), a.value.c_str());
            }
            break;
        case Action::Kind::Exec:
            // Checked here so a non-command gets a message naming its kind.
            if (n.principalInterfaceType() != InterfaceType::Command) {
                throw std::runtime_error("'" + a.name + "' is a " + kindLabel(n) + ", not a command");
            }
            n.execute();
            result["action"] = "exec";
            if (!m_options.json) {
                std::printf("%s executed\n", a.name.c_str());
            }
            break;
        }
        m_results.push_back(result);
    }

    void list()
    {
        // With a Root category the tree is walked from it. Otherwise every node except enumeration
        // entries is listed flat at depth 0.
        Node* root = m_map->node("Root");
        if (root != nullptr && root->principalInterfaceType() == InterfaceType::Category) {
            m_features.push_back(describe(*root, 0));
            return;
        }
        for (Node* n : m_map->nodes()) {
            if (n->principalInterfaceType() != InterfaceType::EnumEntry) {
                m_features.push_back(describe(*n, 0));
            }
        }
    }

    nlohmann::json describe(Node& n, int depth)
    {
        nlohmann::json entry{{"name", std::string(n.name())}, {"kind", kindLabel(n)}};
        std::string access;
        std::string value;
        std::string error;
        // A GenICamException from the access mode or the value is kept in the entry, so one
        // failing node does not end the listing.
        try {
            AccessMode am = n.accessMode();
            access = std::string(toText(am));
            InterfaceType type = n.principalInterfaceType();
            // Categories, commands and ports have no value to show, and unreadable nodes are not
            // read, so listing does not touch their registers.
            if (isReadable(am) && type != InterfaceType::Category && type != InterfaceType::Command &&
                type != InterfaceType::Port) {
                value = putValue(entry, n);
            }
        } catch (const GenICamException& e) {
            error = e.what();
            entry["error"] = error;
        }
        entry["access"] = access;
        // A node's line is printed before its children, indented two spaces per depth, so the text
        // follows the tree in pre-order.
        if (!m_options.json) {
            std::printf("%*s%s (%s, %s)", depth * 2, "", std::string(n.name()).c_str(), kindLabel(n).c_str(),
                        access.empty() ? "?" : access.c_str());
            if (entry.contains("value")) {
                std::printf(" = %s", value.c_str());
            } else if (!error.empty()) {
                std::printf(" ! %s", error.c_str());
            }
            std::printf("\n");
        }
        if (n.principalInterfaceType() == InterfaceType::Category) {
            nlohmann::json children = nlohmann::json::array();
            for (Node* child : n.categoryFeatures()) {
                children.push_back(describe(*child, depth + 1));
            }
            entry["children"] = children;
        }
        return entry;
    }

    const Options& m_options;
    std::unique_ptr<NodeMap> m_map;
    std::map<std::string, std::unique_ptr<MemoryPort>> m_spaces;
    nlohmann::json m_features = nlohmann::json::array();
    nlohmann::json m_results = nlohmann::json::array();
    nlohmann::json m_accesses = nlohmann::json::array();
};

} // namespace

int runXmlCommand(int argc, char** argv)
{
    // Exit status 2 is for argument errors, 0 for help or success, and 1 for any other exception.
    Options options;
    try {
        options = parseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zvcam xml: %s\n%s", e.what(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        XmlSession session(options);
        return session.run();
    } catch (const std::exception& e) {
        // Output already on stdout, such as accesses and results, is flushed first, so it appears
        // before the error when both streams go to one place.
        std::fflush(stdout);
        std::string message = e.what();
        // Line breaks are replaced by spaces so the error stays on one line.
        for (char& c : message) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        std::fprintf(stderr, "zvcam xml: error: %s\n", message.c_str());
        return 1;
    }
}

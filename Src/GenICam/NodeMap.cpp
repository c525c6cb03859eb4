#include "GenICam/NodeMap.h"

#include "GenICam/GenICamException.h"
#include "GenICam/LinkContext.h"
#include "GenICam/Port.h"
#include "GenICam/RegisterBase.h"
#include "GenICam/XmlDocument.h"
#include "GenICam/XmlLoader.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace ZvGenICam {

NodeMap::NodeMap() = default;

NodeMap::~NodeMap()
{
    for (Node* n : m_allocated) {
        n->~Node();
    }
}

std::unique_ptr<NodeMap> NodeMap::fromText(std::string_view text)
{
    std::unique_ptr<NodeMap> map(new NodeMap());
    map->build(text);
    return map;
}

std::unique_ptr<NodeMap> NodeMap::fromFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InvalidArgumentException("cannot open description file '" + path + "'");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return fromText(text.str());
}

void NodeMap::build(std::string_view text)
{
    m_doc = std::make_unique<XmlDocument>();
    XmlError error;
    if (!m_doc->parse(text, error, elementTag)) {
        throw InvalidArgumentException("malformed XML at line " + std::to_string(error.line) + ", column " +
                                       std::to_string(error.column) + ": " + error.message);
    }
    XmlElement root = m_doc->root();
    if (root.name() != "RegisterDescription") {
        throw InvalidArgumentException("not a GenICam description: root element is <" + std::string(root.name()) +
                                       ">, not <RegisterDescription>");
    }
    m_modelName = root.attribute("ModelName");
    m_vendorName = root.attribute("VendorName");
    auto version = [&root](std::string_view attribute) {
        int64_t v = 0;
        return parseInt64(root.attribute(attribute), v) && v >= 0 && v <= INT32_MAX ? static_cast<int>(v) : 0;
    };
    m_schemaMajor = version("SchemaMajorVersion");
    m_schemaMinor = version("SchemaMinorVersion");
    m_schemaSubMinor = version("SchemaSubMinorVersion");

    // Real descriptions have one named node per 180 to 380 bytes. Reserving for one per 200 avoids
    // rehashing in most loads without making the table (read at random) much larger than needed.
    m_byName.reserve(text.size() / 200 + 64);
    m_ordered.reserve(text.size() / 150 + 64);
    m_owned.reserve(text.size() / 150 + 64);
    m_allocated.reserve(text.size() / 150 + 64);
    m_arena.reserveFor(text.size());
    LinkContext ctx(*this);
    loadNodes(root, ctx);
    m_doc->releaseTree(); // the nodes keep views of the texts only
    link();
}

std::string NodeMap::schemaVersion() const
{
    return std::to_string(m_schemaMajor) + "." + std::to_string(m_schemaMinor) + "." + std::to_string(m_schemaSubMinor);
}

void NodeMap::addNode(Node* raw, bool named)
{
    if (named) {
        if (!m_byName.insert(raw)) {
            throw InvalidArgumentException("node '" + std::string(raw->name()) + "' is defined twice");
        }
        m_ordered.push_back(raw);
    }
    m_owned.push_back(raw);
}

Node* NodeMap::findForLink(std::string_view name) const { return node(name); }

Node* NodeMap::node(std::string_view name) const
{
    return m_byName.find(name);
}

std::vector<Port*> NodeMap::ports() const
{
    std::vector<Port*> out;
    for (Node* n : m_ordered) {
        if (auto* p = dynamic_cast<Port*>(n)) {
            out.push_back(p);
        }
    }
    return out;
}

void NodeMap::link()
{
    // "Device" is the default port: registers without pPort, and descriptions that name it without
    // declaring it (bootstrap descriptions), reach the register space connected under that name.
    if (node("Device") == nullptr) {
        addNode(makeNode<Port>("Device"), true);
    }
    LinkContext ctx(*this);
    for (Node* n : m_owned) {
        n->link(ctx);
    }
    // Edges "read node (by index) -> node that depends on it", gathered for all nodes and then laid out
    // in one array: one allocation instead of a growing list per node.
    std::vector<std::pair<uint32_t, Node*>> edges;
    edges.reserve(m_owned.size() * 3);
    std::vector<Node*> children;
    std::vector<Node*> limits;
    // Registers at the same fixed address of the same port share bytes: a write through one of them
    // must drop the cached copy of the others (bit fields of one register, struct entries).
    struct Placed {
        Node* port;
        int64_t address;
        Node* reg;
        bool operator<(const Placed& o) const { return port != o.port ? port < o.port : address < o.address; }
    };
    std::vector<Placed> placed;
    for (size_t i = 0; i < m_owned.size(); ++i) {
        m_owned[i]->m_walkStamp = static_cast<uint32_t>(i);
    }
    for (Node* n : m_owned) {
        children.clear();
        limits.clear();
        n->collectChildren(children);
        n->collectLimitChildren(limits);
        n->finishLinks(children, limits);
        for (Node* c : n->m_children) {
            edges.emplace_back(c->m_walkStamp, n);
        }
        for (const NodeRef& r : n->m_invalidators) {
            edges.emplace_back(r.node->m_walkStamp, n);
        }
        if (n->isRegister()) {
            Placed p{nullptr, 0, n};
            if (static_cast<RegisterBase*>(n)->fixedAddress(p.address, p.port)) {
                placed.push_back(p);
            }
        }
    }
    std::sort(placed.begin(), placed.end());
    for (size_t begin = 0; begin < placed.size();) {
        size_t end = begin + 1;
        while (end < placed.size() && placed[end].port == placed[begin].port &&
               placed[end].address == placed[begin].address) {
            ++end;
        }
        // Huge groups are placeholders (address 0 of unused registers), not shared bytes.
        if (end - begin >= 2 && end - begin <= 256) {
            for (size_t a = begin; a < end; ++a) {
                for (size_t b = begin; b < end; ++b) {
                    edges.emplace_back(placed[a].reg->m_walkStamp, placed[b].reg);
                }
            }
        }
        begin = end;
    }
    m_compiledFormulas.clear();
    addDependents(edges);
    checkCycles();
    for (Node* n : m_ordered) {
        if (n->pollingTime() > 0) {
            m_polled.push_back(n);
        }
    }
}

// Lays out the dependents of every node (edges by the index of the read node, which m_walkStamp holds)
// in one array, each node's run sorted and without duplicates or the node itself.
void NodeMap::addDependents(std::vector<std::pair<uint32_t, Node*>>& edges)
{
    const size_t count = m_owned.size();
    std::vector<uint32_t> start(count + 1, 0);
    for (const auto& e : edges) {
        ++start[e.first + 1];
    }
    for (size_t i = 0; i < count; ++i) {
        start[i + 1] += start[i];
    }
    m_dependentStore.assign(edges.size(), nullptr);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const auto& e : edges) {
        m_dependentStore[fill[e.first]++] = e.second;
    }
    for (size_t i = 0; i < count; ++i) {
        Node* n = m_owned[i];
        Node** first = m_dependentStore.data() + start[i];
        Node** last = m_dependentStore.data() + start[i + 1];
        last = std::remove(first, last, n);
        std::sort(first, last);
        last = std::unique(first, last);
        n->m_dependents = std::span<Node* const>(first, static_cast<size_t>(last - first));
    }
}

// Depth-first search without recursion over "reads" edges (and category membership). A cycle is a load
// error; the post-order also decides which nodes can change without a write (volatile).
void NodeMap::checkCycles()
{
    const size_t count = m_owned.size(); // m_walkStamp still holds each node's index (see link)
    std::vector<uint8_t> state(count, 0); // 0 new, 1 on the path, 2 done
    struct Frame {
        Node* node;
        size_t next;
    };
    std::vector<Frame> path;
    // Edge i of a node: its value children first, then (categories) its features.
    auto edgeCount = [](Node* n) {
        const NodeRefList* features = n->doFeatures();
        return n->valueChildCount() + (features != nullptr ? features->size() : 0);
    };
    auto edge = [](Node* n, size_t i) {
        return i < n->valueChildCount() ? n->readingChildren()[i] : (*n->doFeatures())[i - n->valueChildCount()].node;
    };
    for (size_t root = 0; root < count; ++root) {
        if (state[root] != 0) {
            continue;
        }
        path.push_back({m_owned[root], 0});
        state[root] = 1;
        while (!path.empty()) {
            Frame& top = path.back();
            if (top.next < edgeCount(top.node)) {
                Node* child = edge(top.node, top.next++);
                uint32_t ci = child->m_walkStamp;
                if (state[ci] == 1) {
                    std::string cycle = std::string(child->name());
                    bool inCycle = false;
                    for (const Frame& f : path) {
                        inCycle = inCycle || f.node == child;
                        if (inCycle && f.node != child) {
                            cycle += " -> " + std::string(f.node->name());
                        }
                    }
                    cycle += " -> " + std::string(child->name());
                    for (Node* n : m_owned) {
                        n->m_walkStamp = 0;
                    }
                    throw InvalidArgumentException("dependency cycle: " + cycle);
                }
                if (state[ci] == 0) {
                    state[ci] = 1;
                    path.push_back({child, 0});
                }
                continue;
            }
            Node* done = top.node;
            bool isVolatile = done->isVolatileSource();
            for (size_t i = 0; i < done->valueChildCount(); ++i) {
                isVolatile = isVolatile || done->readingChildren()[i]->volatileFlag();
            }
            done->volatileFlag() = isVolatile;
            done->accessCacheableFlag() = !isVolatile;
            state[done->m_walkStamp] = 2;
            path.pop_back();
        }
    }
    for (Node* n : m_owned) {
        n->m_walkStamp = 0;
    }
    m_stamp = 0;
}

bool NodeMap::connect(PortInterface* port, std::string_view portName)
{
    Guard guard(*this);
    auto* p = dynamic_cast<Port*>(node(portName));
    if (p == nullptr) {
        return false;
    }
    p->connect(port);
    return true;
}

uint32_t NodeMap::nextStamp()
{
    if (++m_stamp == 0) {
        for (Node* n : m_owned) {
            n->m_walkStamp = 0;
        }
        m_stamp = 1;
    }
    return m_stamp;
}

void NodeMap::propagateChange(Node* origin, bool invalidateOrigin)
{
    uint32_t stamp = nextStamp();
    m_walk.clear();
    m_walk.push_back(origin);
    origin->m_walkStamp = stamp;
    while (!m_walk.empty()) {
        Node* n = m_walk.back();
        m_walk.pop_back();
        if (n != origin || invalidateOrigin) {
            n->doInvalidateOwn();
        }
        n->m_accessValid = false;
        if (!n->m_callbacks.empty() && !n->m_callbackPending) {
            n->m_callbackPending = true;
            m_pending.push_back(n);
        }
        for (Node* d : n->m_dependents) {
            if (d->m_walkStamp != stamp) {
                d->m_walkStamp = stamp;
                m_walk.push_back(d);
            }
        }
    }
}

void NodeMap::invalidateAll()
{
    Guard guard(*this);
    for (Node* n : m_owned) {
        n->doInvalidateOwn();
        n->m_accessValid = false;
        if (!n->m_callbacks.empty() && !n->m_callbackPending) {
            n->m_callbackPending = true;
            m_pending.push_back(n);
        }
    }
}

void NodeMap::poll(int64_t elapsedMs)
{
    Guard guard(*this);
    for (Node* n : m_polled) {
        n->m_pollElapsed += elapsedMs;
        if (n->m_pollElapsed >= n->pollingTime()) {
            n->m_pollElapsed = 0;
            pollNode(n);
        }
    }
}

void NodeMap::pollNode(Node* node)
{
    // Drop the cached bytes of every register the node reads, so that the new read reaches the port.
    uint32_t stamp = nextStamp();
    std::vector<Node*> stack{node};
    std::vector<Node*> registers;
    node->m_walkStamp = stamp;
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->isRegister()) {
            registers.push_back(n);
        }
        for (Node* c : n->readingChildren()) {
            if (c->m_walkStamp != stamp) {
                c->m_walkStamp = stamp;
                stack.push_back(c);
            }
        }
    }
    for (Node* r : registers) {
        propagateChange(r);
    }
    propagateChange(node);
    try {
        if (isReadable(node->resolveAccess())) {
            node->doToString(false);
        }
    } catch (const GenICamException& e) {
        spdlog::debug("func:{} polling '{}' failed: {}", "poll", node->name(), e.what());
    }
}

NodeMap::Guard::Guard(NodeMap& map) : m_map(map)
{
    m_map.m_mutex.lock();
    ++m_map.m_lockDepth;
}

NodeMap::Guard::~Guard()
{
    if (--m_map.m_lockDepth == 0 && !m_map.m_pending.empty()) {
        m_map.deliverAndUnlock();
    } else {
        m_map.m_mutex.unlock();
    }
}

NodeMap::DepthGuard::DepthGuard(NodeMap& map) : m_map(map)
{
    if (++m_map.m_depth > kMaxDepth) {
        --m_map.m_depth;
        throw LogicalErrorException("node dependencies nest deeper than " + std::to_string(kMaxDepth));
    }
}

void NodeMap::deliverAndUnlock()
{
    std::vector<std::pair<Node*, NodeCallback>> calls;
    for (Node* n : m_pending) {
        n->m_callbackPending = false;
        for (const auto& [id, callback] : n->m_callbacks) {
            calls.emplace_back(n, callback);
        }
    }
    m_pending.clear();
    m_mutex.unlock();
    // Callbacks run without the lock so that they may call into the node map from any thread.
    for (auto& [n, callback] : calls) {
        try {
            callback(*n);
        } catch (const std::exception& e) {
            spdlog::warn("func:{} callback of '{}' threw: {}", "deliverCallbacks", n->name(), e.what());
        } catch (...) {
            spdlog::warn("func:{} callback of '{}' threw", "deliverCallbacks", n->name());
        }
    }
}

} // namespace ZvGenICam

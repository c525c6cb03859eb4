#pragma once
// A node map built from a GenICam description text: node lookup, port connection, polling, and the one
// recursive lock that serialises every access. Change callbacks queued while the lock is held are
// delivered after the outermost holder releases it.
#include "GenICam/NameIndex.h"
#include "GenICam/NodeArena.h"
#include "GenICam/Node.h"
#include "GenICam/PortInterface.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ZvGenICam {
class XmlDocument;
}

namespace ZvGenICam {

class Port;

class NodeMap {
public:
    // Deepest chain of nodes reading nodes before a call fails instead of exhausting the stack.
    static constexpr int kMaxDepth = 200;

    // Builds a node map from description text. Throws InvalidArgumentException with a one-line reason.
    static std::unique_ptr<NodeMap> fromText(std::string_view text);
    static std::unique_ptr<NodeMap> fromFile(const std::string& path);
    ~NodeMap();
    NodeMap(const NodeMap&) = delete;
    NodeMap& operator=(const NodeMap&) = delete;

    // Lookup by name; null when there is no such node.
    Node* node(std::string_view name) const;
    // Every named node in document order.
    const std::vector<Node*>& nodes() const { return m_ordered; }
    std::vector<Port*> ports() const;

    // Connects a register space to the port node `portName`. False when there is no such port node.
    bool connect(PortInterface* port, std::string_view portName = "Device");

    // Re-reads every node whose PollingTime has elapsed, accumulating `elapsedMs` per node.
    void poll(int64_t elapsedMs);
    // Drops every cached register value.
    void invalidateAll();

    // Attributes of the description's root element.
    std::string_view modelName() const { return m_modelName; }
    std::string_view vendorName() const { return m_vendorName; }
    std::string schemaVersion() const;

    // RAII holder of the node-map lock. Callbacks queued under it are fired when the outermost guard ends.
    class Guard {
    public:
        explicit Guard(NodeMap& map);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        NodeMap& m_map;
    };

    // Bounds the nesting of node-to-node calls (cycles that only show at run time, very long chains).
    class DepthGuard {
    public:
        explicit DepthGuard(NodeMap& map);
        ~DepthGuard() { --m_map.m_depth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        NodeMap& m_map;
    };

    // ---- engine internals
    // `node` changed: invalidate it and every node depending on it and queue their callbacks.
    void propagateChange(Node* node, bool invalidateOrigin = true);
    uint64_t nextCallbackId() { return ++m_callbackIds; }
    // Stores text that does not live in the parsed document (concatenated text pieces).
    std::string_view keepText(std::string_view text) { return m_arena.copy(text); }
    std::string_view keepText(std::initializer_list<std::string_view> pieces) { return m_arena.join(pieces); }
    // Storage for the lists nodes build while loading, freed with the map.
    std::pmr::memory_resource* memory() { return &m_arena; }
    // Storage for `count` node pointers, freed with the map.
    Node** allocateNodes(size_t count) { return static_cast<Node**>(m_arena.allocate(count * sizeof(Node*), alignof(Node*))); }
    // Creates a node owned by this map; it is freed with the map.
    template <class T, class... Args> T* makeNode(Args&&... args)
    {
        m_allocated.reserve(m_allocated.size() + 1);
        T* node = m_arena.make<T>(*this, std::forward<Args>(args)...);
        m_allocated.push_back(node);
        return node;
    }
    // Formulas compiled while loading, by a hash of their text: descriptions repeat one formula over many
    // nodes (one camera: 890 formulas, 362 different). Emptied when loading ends.
    struct CompiledFormula {
        const class FormulaVariables* variables;
        Formula formula;
    };
    std::pmr::unordered_multimap<uint64_t, CompiledFormula>& compiledFormulas() { return m_compiledFormulas; }
    // Takes a node made by makeNode into the map (named: into the name index and the document order).
    void addNode(Node* node, bool named);
    Node* findForLink(std::string_view name) const;

private:
    NodeMap();
    void build(std::string_view text);
    void link();
    void checkCycles();
    void deliverAndUnlock();
    uint32_t nextStamp();
    void pollNode(Node* node);

    void addDependents(std::vector<std::pair<uint32_t, Node*>>& edges);

    std::unique_ptr<XmlDocument> m_doc; // owns the texts the nodes point to
    // Declared before everything that points into it, so that it is freed last.
    NodeArena m_arena;
    std::vector<Node*> m_allocated; // every node made, in creation order (for destruction)
    std::vector<Node*> m_owned;     // every node added, in load order
    std::vector<Node*> m_dependentStore;
    std::vector<Node*> m_ordered;
    NameIndex m_byName;
    std::vector<Node*> m_polled;
    std::string_view m_modelName;
    std::string_view m_vendorName;
    int m_schemaMajor = 0;
    int m_schemaMinor = 0;
    int m_schemaSubMinor = 0;

    std::recursive_mutex m_mutex;
    int m_lockDepth = 0;
    int m_depth = 0;
    uint32_t m_stamp = 0;
    uint64_t m_callbackIds = 0;
    std::vector<Node*> m_pending;
    std::vector<Node*> m_walk;
    std::pmr::unordered_multimap<uint64_t, CompiledFormula> m_compiledFormulas{&m_arena};
};

} // namespace ZvGenICam

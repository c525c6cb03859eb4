#pragma once
// The node kinds that the standard defines twice, over double and over 64-bit integers (Float/Integer,
// Converter/IntConverter, SwissKnife/IntSwissKnife), are written once over the value type T. This header holds
// what T changes: which of Node's hooks a kind answers, and how a value is read from and written to another node,
// a constant, a formula and a text. What the standard really makes differ (increments, display notation, the
// formula arithmetic) stays spelt out where it applies, with `NumericKind<T>::isFloat`.
#include "GenICam/Formula.h"
#include "GenICam/FormulaVariables.h"
#include "GenICam/LinkContext.h"
#include "GenICam/Node.h"
#include "GenICam/ValueSource.h"
#include "GenICam/ValueText.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace ZvGenICam {

// Representation, unit and, for floats, display notation and precision: how a numeric node shows its value.
struct NumericDisplay {
    Representation representation = Representation::Undefined;
    DisplayNotation notation = DisplayNotation::Automatic;
    int64_t precision = 6;
    std::string_view unit;

    // Takes Representation and Unit, and DisplayNotation/DisplayPrecision when `withNotation`.
    bool parse(ElementId id, const XmlElement& element, LinkContext& ctx, const Node& owner, bool withNotation);
};

template <typename T>
struct NumericKind;

template <>
struct NumericKind<double> {
    static constexpr bool isFloat = true;
    static constexpr InterfaceType interface = InterfaceType::Float;
    static constexpr double lowest() { return std::numeric_limits<double>::lowest(); }
    static constexpr double highest() { return std::numeric_limits<double>::max(); }

    static double read(Node& node, bool ignoreCache) { return node.numericFloat(ignoreCache); }
    static void write(Node& node, double value, bool verify) { node.setNumericFloat(value, verify); }
    static double minOf(Node& node) { return node.numericFloatMin(); }
    static double maxOf(Node& node) { return node.numericFloatMax(); }
    static double get(const NumberRef& number) { return number.getFloat(); }
    static double get(ValueSource& source, bool ignoreCache) { return source.getFloat(ignoreCache); }
    static void set(ValueSource& source, double value, bool verify, Node& owner) { source.setFloat(value, verify, owner); }
    static double evaluate(const Formula& formula, FormulaVariables& vars) { return formula.evaluateFloat(vars); }
    static void setSlot(FormulaVariables& vars, uint32_t slot, double value) { vars.setSlot(slot, toInt64(value), value); }
    static std::string toText(double value, const NumericDisplay& d) { return floatToText(value, d.notation, d.precision); }
    static double fromText(std::string_view text, std::string_view name) { return floatFromText(text, name); }
};

template <>
struct NumericKind<int64_t> {
    static constexpr bool isFloat = false;
    static constexpr InterfaceType interface = InterfaceType::Integer;
    static constexpr int64_t lowest() { return std::numeric_limits<int64_t>::min(); }
    static constexpr int64_t highest() { return std::numeric_limits<int64_t>::max(); }

    static int64_t read(Node& node, bool ignoreCache) { return node.numericInt(ignoreCache); }
    static void write(Node& node, int64_t value, bool verify) { node.setNumericInt(value, verify); }
    static int64_t minOf(Node& node) { return node.numericIntMin(); }
    static int64_t maxOf(Node& node) { return node.numericIntMax(); }
    static int64_t get(const NumberRef& number) { return number.getInt(); }
    static int64_t get(ValueSource& source, bool ignoreCache) { return source.getInt(ignoreCache); }
    static void set(ValueSource& source, int64_t value, bool verify, Node& owner) { source.setInt(value, verify, owner); }
    static int64_t evaluate(const Formula& formula, FormulaVariables& vars) { return formula.evaluateInt(vars); }
    static void setSlot(FormulaVariables& vars, uint32_t slot, int64_t value)
    {
        vars.setSlot(slot, value, static_cast<double>(value));
    }
    static std::string toText(int64_t value, const NumericDisplay& d) { return intToText(value, d.representation); }
    static int64_t fromText(std::string_view text, std::string_view name) { return intFromText(text, name); }
};

// Range check of a float value; the integer kinds also check the increment.
void verifyFloatValue(const Node& node, double value, double min, double max);
void verifyIntValue(const Node& node, int64_t value, int64_t min, int64_t max, int64_t inc);

// Node's hooks of T's interface (doGetFloat... for double, doGetInt... for int64_t) answered by Derived's typed
// members: value(), minimum(), maximum(), display(), and, when Derived::writable, setValue(). The other
// interface's hooks stay Base's, so a Float still answers "not an integer" as before.
template <typename Derived, typename Base, typename T>
class NumericHooks : public Base {
    using Kind = NumericKind<T>;

public:
    using Base::Base;
    InterfaceType principalInterfaceType() const override { return Kind::interface; }
    std::string_view unit() const override { return self().display().unit; }
    DisplayNotation displayNotation() const override
    {
        if constexpr (Kind::isFloat) {
            return self().display().notation;
        } else {
            return Base::displayNotation();
        }
    }
    int64_t displayPrecision() const override
    {
        if constexpr (Kind::isFloat) {
            return self().display().precision;
        } else {
            return Base::displayPrecision();
        }
    }

    int64_t doGetInt(bool ignoreCache) override
    {
        if constexpr (Kind::isFloat) {
            return Base::doGetInt(ignoreCache);
        } else {
            return self().value(ignoreCache);
        }
    }
    void doSetInt(int64_t value, bool verify) override
    {
        if constexpr (Kind::isFloat || !Derived::writable) {
            Base::doSetInt(value, verify);
        } else {
            self().setValue(value, verify);
        }
    }
    int64_t doIntMin() override
    {
        if constexpr (Kind::isFloat) {
            return Base::doIntMin();
        } else {
            return self().minimum();
        }
    }
    int64_t doIntMax() override
    {
        if constexpr (Kind::isFloat) {
            return Base::doIntMax();
        } else {
            return self().maximum();
        }
    }
    Representation doIntRepresentation() override
    {
        if constexpr (Kind::isFloat) {
            return Base::doIntRepresentation();
        } else {
            return self().display().representation;
        }
    }

    double doGetFloat(bool ignoreCache) override
    {
        if constexpr (Kind::isFloat) {
            return self().value(ignoreCache);
        } else {
            return Base::doGetFloat(ignoreCache);
        }
    }
    void doSetFloat(double value, bool verify) override
    {
        if constexpr (Kind::isFloat && Derived::writable) {
            self().setValue(value, verify);
        } else {
            Base::doSetFloat(value, verify);
        }
    }
    double doFloatMin() override
    {
        if constexpr (Kind::isFloat) {
            return self().minimum();
        } else {
            return Base::doFloatMin();
        }
    }
    double doFloatMax() override
    {
        if constexpr (Kind::isFloat) {
            return self().maximum();
        } else {
            return Base::doFloatMax();
        }
    }
    Representation doFloatRepresentation() override
    {
        if constexpr (Kind::isFloat) {
            return self().display().representation;
        } else {
            return Base::doFloatRepresentation();
        }
    }

    std::string doToString(bool ignoreCache) override { return Kind::toText(self().value(ignoreCache), self().display()); }
    void doFromString(std::string_view text, bool verify) override
    {
        if constexpr (Derived::writable) {
            self().setValue(Kind::fromText(text, this->name()), verify);
        } else {
            Base::doFromString(text, verify);
        }
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

} // namespace ZvGenICam

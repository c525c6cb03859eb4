// The expression language: precedence, integer and double semantics, functions, short-circuit evaluation,
// faults at compile time and at run time.
#include "GenICam/Formula.h"
#include "GenICam/GenICamException.h"
#include "GenICamTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

using namespace ZvGenICam;

namespace {

// Variables A = 7, B = -3, Z = 0 (reads are counted), constant TEN = 10.
class TestVariables : public FormulaSymbols, public FormulaContext {
public:
    // Resolves names at compile time. TEN becomes a constant carrying both an integer and a
    // floating value, and A, B and Z become variable indices 0 to 2. Any other name is unknown,
    // which is why texts such as "foo" fail to compile.
    bool lookup(std::string_view name, FormulaSymbol& symbol) const override
    {
        // std::less<> lets find take the string_view directly, without building a std::string.
        static const std::map<std::string, uint32_t, std::less<>> vars = {{"A", 0}, {"B", 1}, {"Z", 2}};
        if (name == "TEN") {
            symbol.kind = FormulaSymbol::Kind::Constant;
            symbol.intValue = 10;
            symbol.floatValue = 10.0;
            return true;
        }
        auto it = vars.find(name);
        if (it == vars.end()) {
            return false;
        }
        symbol.kind = FormulaSymbol::Kind::Variable;
        symbol.index = it->second;
        return true;
    }
    // Every variable read is counted in reads, so a test can see which operands were actually
    // evaluated. The field argument is ignored.
    int64_t intVariable(uint32_t index, VarField) override
    {
        ++reads;
        return values[index];
    }
    double floatVariable(uint32_t index, VarField) override
    {
        ++reads;
        return static_cast<double>(values[index]);
    }
    int64_t values[3] = {7, -3, 0};
    int reads = 0;
};

// Both helpers compile and evaluate against a fresh TestVariables, so read counts never carry over
// between texts.
int64_t evalInt(const std::string& text)
{
    TestVariables v;
    return Formula::compile(text, v).evaluateInt(v);
}

double evalFloat(const std::string& text)
{
    TestVariables v;
    return Formula::compile(text, v).evaluateFloat(v);
}

struct IntCase {
    const char* text;
    int64_t expected;
};

} // namespace

TEST(GenICamFormula, IntegerSemanticsTable)
{
    // Worked examples of precedence: 2**3**2 groups to the right (3**2 = 9, then 2**9 = 512).
    // -2**2 is -(2**2) = -4. 1 + 2 << 1 is 3 << 1 = 6. 1 | 2 & 3 is 1 | 2 = 3. 6 ^ 3 & 1 is 6 ^ 1
    // = 7. 0 || 0 && 1 is 0 || 0 = 0. Shift counts of 64 or more, or below 0, give 0, except that
    // a negative value shifted right fills with -1. SQRT(17) truncates to 4 and PI to 3. Overflow
    // wraps: INT64_MIN / -1 stays INT64_MIN, and INT64_MIN % -1 is 0.
    const IntCase cases[] = {
        // precedence and associativity
        {"1+2*3", 7}, {"(1+2)*3", 9}, {"10-4-3", 3}, {"2**3**2", 512}, {"-2**2", -4}, {"1 + 2 << 1", 6},
        {"1 | 2 & 3", 3}, {"6 ^ 3 & 1", 7}, {"2 + 3 = 5", 1}, {"1 = 1 && 2 = 2", 1}, {"1 < 2 = 1", 1},
        {"0 || 0 && 1", 0}, {"1 || 0 && 0", 1}, {"-A", -7}, {"- -A", 7}, {"!0 + 1", 2},
        // signed division and modulo truncate towards zero
        {"7/2", 3}, {"-7/2", -3}, {"7/-2", -3}, {"7%3", 1}, {"-7%3", -1}, {"7%-3", 1}, {"A*B", -21}, {"A/B", -2},
        {"A%B", 1},
        // shifts, including counts outside 0..63
        {"1<<4", 16}, {"-16>>2", -4}, {"1<<63", std::numeric_limits<int64_t>::min()}, {"1<<64", 0}, {"1<<-1", 0},
        {"-1>>70", -1}, {"(4<<40)|(3<<24)", (4LL << 40) | (3LL << 24)},
        // bit operators and comparisons
        {"0xFF & 0x0F", 15}, {"0xF0 | 0x0F", 255}, {"0xFF ^ 0x0F", 240}, {"~0", -1}, {"3=3", 1}, {"3<>3", 0},
        {"2<3", 1}, {"3<=3", 1}, {"4>=5", 0}, {"4>3", 1}, {"!5", 0}, {"1 && 0", 0}, {"0 || 2", 1},
        // ternaries, nested both ways
        {"A>5 ? 1 : 0", 1}, {"A=1?10:A=7?70:0", 70}, {"(A=1)?10:((A=7)?((B<0)?71:72):0)", 71},
        {"A ? Z ? 1 : 2 : 3", 2}, {"(A>0 ? 5 : 6) + 1", 6},
        // literals, constants and functions
        {"0x7fffffffffffffff", std::numeric_limits<int64_t>::max()}, {"0xFFFFFFFFFFFFFFFF", -1}, {"TEN*2", 20},
        {"NEG(A)", -7}, {"ABS(B)", 3}, {"SGN(B)", -1}, {"SGN(Z)", 0}, {"2**-1", 0}, {"(-1)**3", -1}, {"PI", 3},
        {"SQRT(17)", 4}, {"TRUNC(A)", 7},
        // wrapping instead of undefined behaviour
        {"0x7fffffffffffffff + 1", std::numeric_limits<int64_t>::min()},
        {"(-9223372036854775807-1)/-1", std::numeric_limits<int64_t>::min()}, {"(-9223372036854775807-1)%-1", 0},
    };
    // The streamed text names the failing case.
    for (const IntCase& c : cases) {
        EXPECT_EQ(evalInt(c.text), c.expected) << c.text;
    }
}

TEST(GenICamFormula, DoubleSemanticsTable)
{
    // Texts evaluated in floating point: 7/2 gives 3.5, ROUND rounds halves away from zero (2.5 to
    // 3, -2.5 to -3), ROUND(x, 2) keeps two decimals, and LG is the base-10 logarithm. Bit
    // operators still work on integer operands, so (0xF0 | 0x0F) + 0.5 = 255.5. All results are
    // compared within 1e-9.
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"7/2", 3.5}, {"-7/2", -3.5}, {"7.5%2", 1.5}, {"SQRT(16)", 4}, {"ROUND(2.5)", 3}, {"ROUND(-2.5)", -3},
        {"ROUND(3.14159, 2)", 3.14}, {"TRUNC(-2.7)", -2}, {"FLOOR(-2.5)", -3}, {"CEIL(2.1)", 3}, {"LN(E)", 1},
        {"LG(1000)", 3}, {"COS(0)", 1}, {"SIN(PI/2)", 1}, {"ATAN(1)*4", M_PI}, {"ASIN(1)*2", M_PI}, {"ACOS(1)", 0},
        {"EXP(0)", 1}, {"TAN(0)", 0}, {"1.5e3", 1500}, {"2E-1", 0.2}, {"0x10 + .5", 16.5}, {"2**0.5", std::sqrt(2.0)},
        {"A/2 > 3 ? 1.25 : 0", 1.25}, {"(0xF0 | 0x0F) + 0.5", 255.5}, {"NEG(1.5)", -1.5}, {"ABS(-0.25)", 0.25},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(evalFloat(c.text), c.expected, 1e-9) << c.text;
    }
}

TEST(GenICamFormula, ShortCircuitSkipsTheBranchNotTaken)
{
    // Each untaken side would divide by zero if it were evaluated, so a result instead of an
    // exception shows it was skipped.
    EXPECT_EQ(evalInt("0 && (1/0)"), 0);
    EXPECT_EQ(evalInt("1 || (1/0)"), 1);
    EXPECT_EQ(evalInt("A=7 ? 1 : 1/0"), 1);
    EXPECT_EQ(evalFloat("Z ? 1/Z : -1"), -1.0);

    TestVariables v;
    // Z is 0, so the else branch B (-3) is taken. Only Z and B are read, giving 2 reads; A is
    // never touched.
    Formula f = Formula::compile("Z ? A : B", v);
    EXPECT_EQ(f.evaluateInt(v), -3);
    EXPECT_EQ(v.reads, 2) << "only Z and B are read";
}

TEST(GenICamFormula, DivisionByZeroIsAnErrorOfTheCall)
{
    // A zero divisor throws LogicalErrorException when the formula runs, in both integer and float
    // mode. This holds for a literal 0, for Z, and for B + 3 = -3 + 3 = 0.
    for (const char* text : {"1/0", "5%0", "A/Z", "A%(B+3)"}) {
        EXPECT_THROW(evalInt(text), LogicalErrorException) << text;
        EXPECT_THROW(evalFloat(text), LogicalErrorException) << text;
    }
}

TEST(GenICamFormula, TextsThatDoNotParseAreRejectedAtCompile)
{
    // Each text must fail to compile with InvalidArgumentException. The list covers empty and
    // blank text, unfinished operators and parentheses, unknown names and functions, == (equality
    // is a single =), wrong argument counts, a function name without arguments, stray characters
    // and unknown member references.
    const char* bad[] = {"", "   ", "1+", "(1", "1)", "foo", "1 ? 2", "UNKNOWN(1)", "1 == 2", "A.Entry.X", "0x",
                         "1.2.3", "SQRT()", "ROUND(1,2,3)", "#", "A B", "ABS", "1 <> ", "A.Nothing"};
    TestVariables v;
    for (const char* text : bad) {
        EXPECT_THROW(Formula::compile(text, v), InvalidArgumentException) << "'" << text << "'";
    }
}

TEST(GenICamFormula, NestingIsBoundedWithoutExhaustingTheStack)
{
    TestVariables v;
    // 200 levels of parentheses compile. Input nested 100000 deep, 100000 unary minus signs and
    // 1000 right operands nested as 1|(1|(... must all be refused with InvalidArgumentException
    // rather than exhausting the stack.
    std::string ok = std::string(200, '(') + "1" + std::string(200, ')');
    EXPECT_EQ(Formula::compile(ok, v).evaluateInt(v), 1);
    std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_THROW(Formula::compile(deep, v), InvalidArgumentException);
    std::string unary(100000, '-');
    EXPECT_THROW(Formula::compile(unary + "1", v), InvalidArgumentException);
    std::string rightNested;
    for (int i = 0; i < 1000; ++i) {
        rightNested += "1|(";
    }
    rightNested += "1" + std::string(1000, ')');
    EXPECT_THROW(Formula::compile(rightNested, v), InvalidArgumentException);
}

// Descriptions repeat one formula text over many nodes, and a loaded map shares its compiled code between
// them: each node must still read its own variables, constants and enumeration entries.
TEST(GenICamFormula, RepeatedFormulaTextsKeepEachNodesMeaning)
{
    // K1 and K2 share the text P1*3 but bind P1 to A and to B: 2*3 = 6 and 5*3 = 15. K3 binds P1
    // to the constant 7, giving 21. K4 and K5 swap the bindings of P1-P2: 5-2 = 3 and 2-5 = -3. K6
    // and K7 both read entry X's value, 40 + 1 = 41. K8 binds only Q.
    ZvGenICamTest::Loaded m(
        "<Integer Name=\"A\"><Value>2</Value></Integer><Integer Name=\"B\"><Value>5</Value></Integer>"
        "<Enumeration Name=\"E\"><EnumEntry Name=\"X\"><Value>40</Value></EnumEntry><Value>40</Value></Enumeration>"
        "<IntSwissKnife Name=\"K1\"><pVariable Name=\"P1\">A</pVariable><Formula>P1*3</Formula></IntSwissKnife>"
        "<IntSwissKnife Name=\"K2\"><pVariable Name=\"P1\">B</pVariable><Formula>P1*3</Formula></IntSwissKnife>"
        "<IntSwissKnife Name=\"K3\"><Constant Name=\"P1\">7</Constant><Formula>P1*3</Formula></IntSwissKnife>"
        "<IntSwissKnife Name=\"K4\"><pVariable Name=\"P2\">A</pVariable><pVariable Name=\"P1\">B</pVariable>"
        "<Formula>P1-P2</Formula></IntSwissKnife>"
        "<IntSwissKnife Name=\"K5\"><pVariable Name=\"P1\">A</pVariable><pVariable Name=\"P2\">B</pVariable>"
        "<Formula>P1-P2</Formula></IntSwissKnife>"
        "<IntSwissKnife Name=\"K6\"><pVariable Name=\"P1\">E</pVariable><Formula>P1.Entry.X+1</Formula></IntSwissKnife>"
        "<IntSwissKnife Name=\"K7\"><pVariable Name=\"P1\">E</pVariable><Formula>P1.Entry.X+1</Formula></IntSwissKnife>"
        "<IntSwissKnife Name=\"K8\"><pVariable Name=\"Q\">A</pVariable><Formula>P1*3</Formula></IntSwissKnife>");
    EXPECT_EQ(m["K1"].getIntValue(), 6);
    EXPECT_EQ(m["K2"].getIntValue(), 15);
    EXPECT_EQ(m["K3"].getIntValue(), 21);
    EXPECT_EQ(m["K4"].getIntValue(), 3);
    EXPECT_EQ(m["K5"].getIntValue(), -3);
    EXPECT_EQ(m["K6"].getIntValue(), 41);
    EXPECT_EQ(m["K7"].getIntValue(), 41);
    // Same text, but P1 names nothing here: this node is unusable, the others are not.
    EXPECT_EQ(m["K8"].accessMode(), AccessMode::NI);
}

/*
 * Compiles GenICam formula text once into a flat postfix program, then runs it on a value stack in
 * 64-bit integer or double arithmetic. FormulaCompiler classifies characters through a table and
 * parses by recursive descent with precedence climbing, emitting into a CodeBuffer. Names resolve
 * at compile time to constants or variable slots from the FormulaSymbols. The compiler tracks
 * stack depth and recursion nesting and refuses formulas past the limits, which lets runProgram
 * use a fixed stack array. Variables are read through the FormulaContext at each evaluation.
 */
#include "GenICam/Formula.h"

#include "GenICam/GenICamException.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace ZvGenICam {

// Jump instructions hold their target instruction index in arg, Func holds a Func value, and Var
// holds a variable slot.
enum class Formula::Op : uint8_t {
    Const, Var, Neg, Not, BitNot, Add, Sub, Mul, Div, Mod, Pow, And, Or, Xor, Shl, Shr,
    Eq, Ne, Lt, Gt, Le, Ge, Func, Round2, JumpIfFalse, Jump, AndJump, OrJump, ToBool
};

namespace {

// Stored in Instr::arg as an integer and cast back by runProgram.
enum class Func : uint32_t { Sgn, Neg, Atan, Cos, Sin, Tan, Abs, Exp, Ln, Lg, Sqrt, Trunc, Floor, Ceil, Round, Asin, Acos };

struct FuncName {
    const char* name;
    Func func;
};

// Matched exactly and case-sensitively: "sin(x)" is rejected as an unknown function.
constexpr FuncName kFunctions[] = {
    {"SGN", Func::Sgn},     {"NEG", Func::Neg},     {"ATAN", Func::Atan},   {"COS", Func::Cos},
    {"SIN", Func::Sin},     {"TAN", Func::Tan},     {"ABS", Func::Abs},     {"EXP", Func::Exp},
    {"LN", Func::Ln},       {"LG", Func::Lg},       {"SQRT", Func::Sqrt},   {"TRUNC", Func::Trunc},
    {"FLOOR", Func::Floor}, {"CEIL", Func::Ceil},   {"ROUND", Func::Round}, {"ASIN", Func::Asin},
    {"ACOS", Func::Acos},
};

bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

double applyFunc(Func f, double x)
{
    switch (f) {
    // NaN compares false both ways, so SGN of NaN is 0.
    case Func::Sgn: return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
    case Func::Neg: return -x;
    case Func::Atan: return std::atan(x);
    case Func::Cos: return std::cos(x);
    case Func::Sin: return std::sin(x);
    case Func::Tan: return std::tan(x);
    case Func::Abs: return std::fabs(x);
    case Func::Exp: return std::exp(x);
    case Func::Ln: return std::log(x);
    case Func::Lg: return std::log10(x);
    case Func::Sqrt: return std::sqrt(x);
    case Func::Trunc: return std::trunc(x);
    case Func::Floor: return std::floor(x);
    case Func::Ceil: return std::ceil(x);
    case Func::Round: return std::round(x);
    case Func::Asin: return std::asin(x);
    case Func::Acos: return std::acos(x);
    }
    // Reached only for a value outside the enumerators; the argument is returned unchanged.
    return x;
}

// SGN, NEG and ABS stay in integers, and the rounding functions are the identity. The rest go
// through double and back, so SQRT(10) is 3.162… truncated to 3.
int64_t applyFuncInt(Func f, int64_t x)
{
    switch (f) {
    case Func::Sgn: return x > 0 ? 1 : (x < 0 ? -1 : 0);
    // Negation in unsigned arithmetic wraps, so NEG and ABS of INT64_MIN give INT64_MIN instead of
    // overflowing.
    case Func::Neg: return static_cast<int64_t>(0ULL - static_cast<uint64_t>(x));
    case Func::Abs: return x < 0 ? static_cast<int64_t>(0ULL - static_cast<uint64_t>(x)) : x;
    case Func::Trunc:
    case Func::Floor:
    case Func::Ceil:
    case Func::Round: return x;
    // toInt64 saturates, so LN(0), which is minus infinity, becomes INT64_MIN.
    default: return toInt64(applyFunc(f, static_cast<double>(x)));
    }
}

// ROUND(x, digits) scales by 10 to the truncated digits. So ROUND(3.14159, 2) is round(314.159) /
// 100 = 3.14, and ROUND(1234, -1) is 1230.
double roundTo(double x, double digits)
{
    double scale = std::pow(10.0, std::trunc(digits));
    // A scale that overflows to infinity or underflows to zero, as with digits 400 or -400, falls
    // back to rounding to a whole number.
    if (!std::isfinite(scale) || scale == 0.0) {
        return std::round(x);
    }
    return std::round(x * scale) / scale;
}

} // namespace

// Converts with saturation: NaN gives 0, 1e19 gives INT64_MAX and -1e19 gives INT64_MIN. Other
// values truncate toward zero.
int64_t toInt64(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // The literal is 2^63, exactly representable as a double. Casting it or anything larger to
    // int64 would be undefined, hence >= here.
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

// Code being emitted: room for the usual formula on the stack, grown on the heap only for long ones. Every
// token emits, so the push stays inline (a vector's push was a visible share of loading a description).
class CodeBuffer {
public:
    CodeBuffer() = default;
    // Not copyable: m_data may point into this object's own m_inline, so a copy would point at the
    // source's storage.
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;

    void push_back(const Formula::Instr& instr)
    {
        if (m_size == m_capacity) {
            grow();
        }
        m_data[m_size++] = instr;
    }
    size_t size() const { return m_size; }
    Formula::Instr& operator[](size_t i) { return m_data[i]; }
    const Formula::Instr* begin() const { return m_data; }
    const Formula::Instr* end() const { return m_data + m_size; }

private:
    void grow()
    {
        // Doubles the capacity (64, 128, 256, …). Only the m_size used elements are copied, so the
        // rest may stay uninitialized.
        auto bigger = std::make_unique_for_overwrite<Formula::Instr[]>(m_capacity * 2);
        std::copy(m_data, m_data + m_size, bigger.get());
        // Assigning frees any previous heap block, which the copy above has already read.
        m_heap = std::move(bigger);
        m_data = m_heap.get();
        m_capacity *= 2;
    }

    Formula::Instr m_inline[64];
    Formula::Instr* m_data = m_inline;
    size_t m_size = 0;
    size_t m_capacity = 64;
    std::unique_ptr<Formula::Instr[]> m_heap;
};

// Recursive descent over the GenICam grammar, emitting postfix code. Precedence, lowest first:
// ?:  ||  &&  |  ^  &  = <>  < > <= >=  << >>  + -  * / %  unary - + ~ !  **
class FormulaCompiler {
public:
    FormulaCompiler(std::string_view text, const FormulaSymbols& symbols, CodeBuffer& code)
        : m_text(text), m_symbols(symbols), m_code(code)
    {
    }

    // Reads the first token before parsing, so whitespace alone fails as empty. A complete
    // expression followed by more, such as "1 2", fails at the leftover token.
    void compile()
    {
        scan();
        if (m_tok == Tok::End) {
            fail("empty formula");
        }
        ternary();
        if (m_tok != Tok::End) {
            fail("unexpected character");
        }
    }

private:
    using Op = Formula::Op;

    // The token at m_pos is classified once; the precedence levels only compare its kind.
    enum class Tok : uint8_t {
        End, Operand, LParen, RParen, Comma, Question, Colon, OrOr, AndAnd, Or, Xor, And, Eq, Ne, Lt, Gt, Le, Ge,
        Shl, Shr, Plus, Minus, Star, Slash, Percent, Pow, Tilde, Bang, Bad
    };

    // Reports a 1-based column from the current position and quotes at most 200 characters of the
    // formula.
    [[noreturn]] void fail(const char* what) const
    {
        throw InvalidArgumentException("formula error at column " + std::to_string(m_pos + 1) + ": " + what + " in '" +
                                       std::string(m_text.substr(0, 200)) + "'");
    }


    // Single-character tokens by table: a switch compiles to an indirect jump that mispredicts on almost
    // every token. The characters that may start a two-character operator are marked `pairs`.
    struct TokenTable {
        // Every character not listed below stays Bad, which no parsing level accepts.
        Tok single[256] = {};
        bool pairs[256] = {};
        bool space[256] = {};
        constexpr TokenTable()
        {
            for (Tok& t : single) {
                t = Tok::Bad;
            }
            const struct {
                char c;
                Tok t;
            } ops[] = {{'(', Tok::LParen}, {')', Tok::RParen}, {',', Tok::Comma}, {'?', Tok::Question},
                       {':', Tok::Colon},  {'^', Tok::Xor},    {'+', Tok::Plus},  {'-', Tok::Minus},
                       {'/', Tok::Slash},  {'%', Tok::Percent}, {'~', Tok::Tilde}, {'!', Tok::Bang},
                       {'=', Tok::Eq},     {'|', Tok::Or},     {'&', Tok::And},   {'*', Tok::Star},
                       {'<', Tok::Lt},     {'>', Tok::Gt}};
            for (const auto& o : ops) {
                single[static_cast<unsigned char>(o.c)] = o.t;
            }
            // Only these characters are read together with the next one: "<=" becomes Le and "<>"
            // becomes Ne, while "<x" stays Lt with length 1.
            for (char c : {'|', '&', '*', '<', '>'}) {
                pairs[static_cast<unsigned char>(c)] = true;
            }
            for (int c = 0; c < 256; ++c) {
                bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
                // Letters, digits, '_' and '.' all start an operand; primary tells numbers from
                // names by the first character.
                if (letter || (c >= '0' && c <= '9') || c == '.') {
                    single[c] = Tok::Operand;
                }
            }
            for (char c : {' ', '\t', '\r', '\n'}) {
                space[static_cast<unsigned char>(c)] = true;
            }
        }
    };
    static const TokenTable kTokens;

    // Classifies the token at m_pos without consuming it, recording its length (1 or 2) in m_len
    // for accept. number and identifier move m_pos themselves and then scan again.
    void scan()
    {
        const char* text = m_text.data();
        const size_t size = m_text.size();
        size_t pos = m_pos;
        while (pos < size && kTokens.space[static_cast<unsigned char>(text[pos])]) {
            ++pos;
        }
        m_pos = pos;
        if (pos >= size) {
            m_tok = Tok::End;
            m_len = 0;
            return;
        }
        auto c = static_cast<unsigned char>(text[pos]);
        m_tok = kTokens.single[c];
        m_len = 1;
        // At the last character, a pair character stays a single-character token.
        if (!kTokens.pairs[c] || pos + 1 >= size) {
            return;
        }
        char n = text[pos + 1];
        Tok pair = Tok::Bad;
        switch (c) {
        case '|': pair = n == '|' ? Tok::OrOr : Tok::Bad; break;
        case '&': pair = n == '&' ? Tok::AndAnd : Tok::Bad; break;
        case '*': pair = n == '*' ? Tok::Pow : Tok::Bad; break;
        case '<': pair = n == '<' ? Tok::Shl : n == '>' ? Tok::Ne : n == '=' ? Tok::Le : Tok::Bad; break;
        default: pair = n == '>' ? Tok::Shr : n == '=' ? Tok::Ge : Tok::Bad; break; // '>'
        }
        if (pair != Tok::Bad) {
            m_tok = pair;
            m_len = 2;
        }
    }

    // Consumes the current token only if it matches, then classifies the next one.
    bool accept(Tok t)
    {
        if (m_tok != t) {
            return false;
        }
        m_pos += m_len;
        scan();
        return true;
    }

    // Returns the instruction index so a jump can be patched once its target is known. stackDelta
    // mirrors what the instruction does to the runtime stack.
    size_t emit(Op op, uint32_t arg = 0, int stackDelta = 0)
    {
        m_code.push_back(Formula::Instr{op, VarField::Value, arg, 0, 0.0});
        adjust(stackDelta);
        return m_code.size() - 1;
    }

    void emitConst(int64_t i, double d)
    {
        m_code.push_back(Formula::Instr{Op::Const, VarField::Value, 0, i, d});
        adjust(1);
    }

    // Tracks the runtime stack depth while emitting. More than kMaxStack values at once fails
    // here, so the evaluation stack never has to grow.
    void adjust(int delta)
    {
        m_depth += delta;
        if (m_depth > Formula::kMaxStack) {
            fail("formula too deep");
        }
    }

    // Points the jump at the next instruction to be emitted.
    void patch(size_t at) { m_code[at].arg = static_cast<uint32_t>(m_code.size()); }

    // Counts nested parentheses, prefix operators, function calls and else branches, and fails
    // beyond kMaxNesting. The destructor restores the count, also when fail throws.
    struct Nest {
        explicit Nest(FormulaCompiler& c) : m_c(c)
        {
            if (++m_c.m_nesting > Formula::kMaxNesting) {
                m_c.fail("formula nests too deep");
            }
        }
        ~Nest() { --m_c.m_nesting; }
        FormulaCompiler& m_c;
    };

    // c ? x : y becomes c, JumpIfFalse else, x, Jump end, else: y, end:, so exactly one branch
    // runs.
    void ternary()
    {
        logicalOr();
        if (accept(Tok::Question)) {
            size_t jumpElse = emit(Op::JumpIfFalse, 0, -1);
            int depth = m_depth;
            ternary();
            if (!accept(Tok::Colon)) {
                fail("':' expected");
            }
            size_t jumpEnd = emit(Op::Jump);
            patch(jumpElse);
            // Since only one branch runs, the else branch starts from the depth the then branch
            // started with.
            m_depth = depth;
            Nest nest(*this); // a?b:c?d:... chains recurse here without parentheses
            ternary();
            patch(jumpEnd);
        }
    }

    // Binary operators by precedence climbing: one call per operand instead of one per precedence level.
    static int precedence(Tok t)
    {
        // 0 marks tokens that are not binary operators and ends the operator loop.
        switch (t) {
        case Tok::OrOr: return 1;
        case Tok::AndAnd: return 2;
        case Tok::Or: return 3;
        case Tok::Xor: return 4;
        case Tok::And: return 5;
        case Tok::Eq:
        case Tok::Ne: return 6;
        case Tok::Lt:
        case Tok::Gt:
        case Tok::Le:
        case Tok::Ge: return 7;
        case Tok::Shl:
        case Tok::Shr: return 8;
        case Tok::Plus:
        case Tok::Minus: return 9;
        case Tok::Star:
        case Tok::Slash:
        case Tok::Percent: return 10;
        default: return 0;
        }
    }

    static Op binaryOp(Tok t)
    {
        switch (t) {
        case Tok::Or: return Op::Or;
        case Tok::Xor: return Op::Xor;
        case Tok::And: return Op::And;
        case Tok::Eq: return Op::Eq;
        case Tok::Ne: return Op::Ne;
        case Tok::Lt: return Op::Lt;
        case Tok::Gt: return Op::Gt;
        case Tok::Le: return Op::Le;
        case Tok::Ge: return Op::Ge;
        case Tok::Shl: return Op::Shl;
        case Tok::Shr: return Op::Shr;
        case Tok::Plus: return Op::Add;
        case Tok::Minus: return Op::Sub;
        case Tok::Star: return Op::Mul;
        case Tok::Slash: return Op::Div;
        // Percent is the only operator token left to reach here.
        default: return Op::Mod;
        }
    }

    void logicalOr() { binary(1); }

    // Parses operands joined by operators of precedence >= minPrecedence (all left associative).
    void binary(int minPrecedence)
    {
        // Parsing the right side with p + 1 makes each level left associative. In "1-2-3", the 2
        // stops at the second '-' (precedence 9 is below 10) and Sub is emitted; then 3 and Sub
        // follow, giving (1-2)-3 = -4.
        unary();
        for (;;) {
            Tok t = m_tok;
            int p = precedence(t);
            if (p == 0 || p < minPrecedence) {
                return;
            }
            accept(t);
            // a && b becomes a, AndJump end, b, ToBool, end:. AndJump counts as a pop because the
            // left value either leaves the stack or becomes the result.
            if (t == Tok::OrOr || t == Tok::AndAnd) {
                // Short circuit: the right operand is skipped when the left one decides.
                size_t jump = emit(t == Tok::OrOr ? Op::OrJump : Op::AndJump, 0, -1);
                binary(p + 1);
                // Normalizes the right operand, so "2 && 3" yields 1 rather than 3.
                emit(Op::ToBool);
                patch(jump);
            } else {
                binary(p + 1);
                emit(binaryOp(t), 0, -1);
            }
        }
    }

    // Prefix operators bind looser than **: "-2**2" parses 2**2 first and negates it, giving -4.
    // Unary '+' emits nothing.
    void unary()
    {
        if (m_tok != Tok::Minus && m_tok != Tok::Plus && m_tok != Tok::Tilde && m_tok != Tok::Bang) {
            power();
            return;
        }
        Nest nest(*this); // only prefix chains recurse here
        Tok t = m_tok;
        accept(t);
        unary();
        if (t == Tok::Minus) {
            emit(Op::Neg);
        } else if (t == Tok::Tilde) {
            emit(Op::BitNot);
        } else if (t == Tok::Bang) {
            emit(Op::Not);
        }
    }

    void power()
    {
        primary();
        if (accept(Tok::Pow)) {
            unary(); // right associative: 2**3**2 is 2**(3**2)
            emit(Op::Pow, 0, -1);
        }
    }

    // A parenthesized expression or an operand; a Bad or operator token here fails as "operand
    // expected".
    void primary()
    {
        if (m_tok == Tok::LParen) {
            Nest nest(*this);
            accept(Tok::LParen);
            ternary();
            if (!accept(Tok::RParen)) {
                fail("')' expected");
            }
            return;
        }
        if (m_tok != Tok::Operand) {
            fail("operand expected");
        }
        char c = m_text[m_pos];
        if ((c >= '0' && c <= '9') || c == '.') {
            number();
        } else {
            identifier();
        }
    }

    void number()
    {
        size_t start = m_pos;
        const char* first = m_text.data() + m_pos;
        const char* last = m_text.data() + m_text.size();
        // Hexadecimal needs at least one character after "0x": "0x1F" gives 31 in both the integer
        // and the double field.
        if (m_text.size() - m_pos > 2 && m_text[m_pos] == '0' && (m_text[m_pos + 1] == 'x' || m_text[m_pos + 1] == 'X')) {
            uint64_t value = 0;
            auto [ptr, ec] = std::from_chars(first + 2, last, value, 16);
            // from_chars reports values wider than 64 bits as an error, so they fail as bad
            // hexadecimal numbers.
            if (ec != std::errc() || ptr == first + 2) {
                fail("bad hexadecimal number");
            }
            m_pos = static_cast<size_t>(ptr - m_text.data());
            emitConst(static_cast<int64_t>(value), static_cast<double>(value));
            scan();
            return;
        }
        // Decimal digits are accumulated while they are scanned (most constants are small integers);
        // from_chars takes over for floating texts and for integers that overflow.
        size_t end = m_pos;
        bool isFloat = false;
        bool overflow = false;
        uint64_t digits = 0;
        // Digits and dots are taken together; a dot makes the text a floating constant.
        while (end < m_text.size() && ((m_text[end] >= '0' && m_text[end] <= '9') || m_text[end] == '.')) {
            if (m_text[end] == '.') {
                isFloat = true;
            } else {
                overflow = overflow || __builtin_mul_overflow(digits, 10U, &digits) ||
                           __builtin_add_overflow(digits, static_cast<uint64_t>(m_text[end] - '0'), &digits);
            }
            ++end;
        }
        // An exponent counts only with a digit after the e and an optional sign. So "1e3" is 1000,
        // while in "2e" the e is left as the next token.
        if (end < m_text.size() && (m_text[end] == 'e' || m_text[end] == 'E')) {
            size_t exp = end + 1;
            if (exp < m_text.size() && (m_text[exp] == '+' || m_text[exp] == '-')) {
                ++exp;
            }
            if (exp < m_text.size() && m_text[exp] >= '0' && m_text[exp] <= '9') {
                isFloat = true;
                end = exp;
                while (end < m_text.size() && m_text[end] >= '0' && m_text[end] <= '9') {
                    ++end;
                }
            }
        }
        // Plain integers that fit in 64 bits skip from_chars.
        if (!isFloat && !overflow) {
            m_pos = end;
            emitConst(static_cast<int64_t>(digits), static_cast<double>(digits));
            scan();
            return;
        }
        double value = 0.0;
        // The whole scanned text must parse: "1.2.3" stops after "1.2" and fails, with the column
        // reset to the number's start.
        auto [ptr, ec] = std::from_chars(first, m_text.data() + end, value);
        if (ec != std::errc() || ptr != m_text.data() + end) {
            m_pos = start;
            fail("bad number");
        }
        m_pos = end;
        // Floating constants keep both forms: 2.5 is stored as 2 and 2.5.
        emitConst(toInt64(value), value);
        scan();
    }

    void identifier()
    {
        size_t start = m_pos;
        while (m_pos < m_text.size() && isIdentChar(m_text[m_pos])) {
            ++m_pos;
        }
        // Dotted names: "Var.Min", "Enum.Entry.Name".
        while (m_pos + 1 < m_text.size() && m_text[m_pos] == '.' && isIdentStart(m_text[m_pos + 1])) {
            ++m_pos;
            while (m_pos < m_text.size() && isIdentChar(m_text[m_pos])) {
                ++m_pos;
            }
        }
        std::string_view name = m_text.substr(start, m_pos - start);
        scan();
        // Whitespace is already skipped, so "SIN (x)" is still a call. A name followed by '(' is
        // always treated as a function.
        if (m_tok == Tok::LParen) {
            function(name, start);
            return;
        }
        FormulaSymbol symbol;
        // Symbols are looked up first, so a variable named PI or E hides these constants. In
        // integer arithmetic PI is 3 and E is 2.
        if (m_symbols.lookup(name, symbol)) {
            if (symbol.kind == FormulaSymbol::Kind::Constant) {
                emitConst(symbol.intValue, symbol.floatValue);
            } else {
                m_code.push_back(Formula::Instr{Op::Var, symbol.field, symbol.index, 0, 0.0});
                adjust(1);
            }
        } else if (name == "PI") {
            emitConst(3, 3.14159265358979323846);
        } else if (name == "E") {
            emitConst(2, 2.71828182845904523536);
        } else {
            // Moves back so the reported column is the name's start.
            m_pos = start;
            fail(("unknown name '" + std::string(name.substr(0, 64)) + "'").c_str());
        }
    }

    void function(std::string_view name, size_t start)
    {
        const FuncName* found = nullptr;
        for (const FuncName& f : kFunctions) {
            if (name == f.name) {
                found = &f;
            }
        }
        if (found == nullptr) {
            m_pos = start;
            fail(("unknown function '" + std::string(name.substr(0, 64)) + "'").c_str());
        }
        Nest nest(*this);
        accept(Tok::LParen);
        ternary();
        // Only ROUND takes a second argument; with any other function a comma fails as "')'
        // expected".
        if (found->func == Func::Round && accept(Tok::Comma)) {
            ternary();
            emit(Op::Round2, 0, -1);
        } else {
            emit(Op::Func, static_cast<uint32_t>(found->func));
        }
        if (!accept(Tok::RParen)) {
            fail("')' expected");
        }
    }

    std::string_view m_text;
    const FormulaSymbols& m_symbols;
    CodeBuffer& m_code;
    size_t m_pos = 0;
    size_t m_len = 0;
    Tok m_tok = Tok::End;
    int m_depth = 0;
    int m_nesting = 0;
};

// Built once through the constexpr constructor and shared by every compiler.
const FormulaCompiler::TokenTable FormulaCompiler::kTokens{};

// Throws InvalidArgumentException on any syntax error. The formula keeps a view of text, so the
// text must outlive it.
Formula Formula::compile(std::string_view text, const FormulaSymbols& symbols, std::pmr::memory_resource* memory)
{
    // Emitted into a local buffer, then copied at its exact size: one allocation per formula.
    CodeBuffer code;
    FormulaCompiler compiler(text, symbols, code);
    compiler.compile();
    Formula formula(memory);
    formula.m_text = text;
    formula.m_code.assign(code.begin(), code.end());
    return formula;
}

namespace {

[[noreturn]] void divisionByZero(std::string_view text)
{
    throw LogicalErrorException("division by zero in formula '" + std::string(text.substr(0, 200)) + "'");
}

// Wrapping arithmetic through unsigned: INT64_MAX + 1 gives INT64_MIN without signed overflow.
inline int64_t wrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t wrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t wrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// Integer power by repeated squaring in unsigned, wrapping on overflow. For 3**5, exp is 101 in
// binary, so 3 and 81 are multiplied to give 243.
int64_t intPow(int64_t base, int64_t exp)
{
    // Negative exponents give the truncated result: 2**-1 is 0, (-1)**-3 is -1, 1**-n is 1, and
    // 0**-1 is 0 rather than an error.
    if (exp < 0) {
        if (base == 1) {
            return 1;
        }
        if (base == -1) {
            return (exp & 1) != 0 ? -1 : 1;
        }
        return 0;
    }
    uint64_t result = 1;
    uint64_t b = static_cast<uint64_t>(base);
    while (exp > 0) {
        if ((exp & 1) != 0) {
            result *= b;
        }
        b *= b;
        exp >>= 1;
    }
    return static_cast<int64_t>(result);
}

// Shift counts outside 0..63 give 0. For right shifts they give the sign fill, so a negative value
// becomes -1.
int64_t shiftLeft(int64_t a, int64_t n) { return (n < 0 || n >= 64) ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << n); }
int64_t shiftRight(int64_t a, int64_t n) { return (n < 0 || n >= 64) ? (a < 0 ? -1 : 0) : (a >> n); }

// Integer semantics for runProgram: constants and variables are read as int64.
struct IntOps {
    using T = int64_t;
    static T fromConst(const Formula::Instr& in) { return in.i; }
    static T var(FormulaContext& c, const Formula::Instr& in) { return c.intVariable(in.arg, in.field); }
    static bool truth(T v) { return v != 0; }
    static T neg(T a) { return wrapSub(0, a); }
    static T add(T a, T b) { return wrapAdd(a, b); }
    static T sub(T a, T b) { return wrapSub(a, b); }
    static T mul(T a, T b) { return wrapMul(a, b); }
    static T div(T a, T b, std::string_view text)
    {
        if (b == 0) {
            divisionByZero(text);
        }
        // INT64_MIN / -1 overflows in C++, so division by -1 is wrapped negation and its remainder
        // is 0. Other divisions truncate toward zero: 7/2 is 3.
        return (b == -1) ? wrapSub(0, a) : a / b;
    }
    static T mod(T a, T b, std::string_view text)
    {
        if (b == 0) {
            divisionByZero(text);
        }
        return (b == -1) ? 0 : a % b;
    }
    static T pow(T a, T b) { return intPow(a, b); }
    static int64_t bits(T a) { return a; }
    static T fromBits(int64_t a) { return a; }
    static T func(Func f, T a) { return applyFuncInt(f, a); }
    // Integers are already whole, so the digits argument is ignored.
    static T round2(T a, T) { return a; }
};

// Double semantics for runProgram. Bitwise and shift operators convert through toInt64, so 5.7 & 3
// is 5 & 3 = 1.
struct FloatOps {
    using T = double;
    static T fromConst(const Formula::Instr& in) { return in.d; }
    static T var(FormulaContext& c, const Formula::Instr& in) { return c.floatVariable(in.arg, in.field); }
    static bool truth(T v) { return v != 0.0; }
    static T neg(T a) { return -a; }
    static T add(T a, T b) { return a + b; }
    static T sub(T a, T b) { return a - b; }
    static T mul(T a, T b) { return a * b; }
    static T div(T a, T b, std::string_view text)
    {
        if (b == 0.0) {
            divisionByZero(text);
        }
        return a / b;
    }
    static T mod(T a, T b, std::string_view text)
    {
        if (b == 0.0) {
            divisionByZero(text);
        }
        // fmod keeps the dividend's sign: -7 % 3 gives -1.
        return std::fmod(a, b);
    }
    static T pow(T a, T b) { return std::pow(a, b); }
    static int64_t bits(T a) { return toInt64(a); }
    static T fromBits(int64_t a) { return static_cast<double>(a); }
    static T func(Func f, T a) { return applyFunc(f, a); }
    static T round2(T a, T digits) { return roundTo(a, digits); }
};

// Runs postfix code on a fixed stack. Constants and variables push, unary operators replace the
// top, binary operators pop the right operand into the left, and jumps set pc to their target.
template <class Ops> typename Ops::T runProgram(std::span<const Formula::Instr> code, std::string_view text,
                                               FormulaContext& context)
{
    using T = typename Ops::T;
    using Op = Formula::Op;
    // Sized from kMaxStack, the depth the compiler enforces.
    T stack[Formula::kMaxStack + 2];
    size_t sp = 0;
    size_t pc = 0;
    const size_t n = code.size();
    while (pc < n) {
        const Formula::Instr& in = code[pc++];
        switch (in.op) {
        case Op::Const: stack[sp++] = Ops::fromConst(in); break;
        case Op::Var: stack[sp++] = Ops::var(context, in); break;
        case Op::Neg: stack[sp - 1] = Ops::neg(stack[sp - 1]); break;
        // Logical results are always 0 or 1.
        case Op::Not: stack[sp - 1] = Ops::truth(stack[sp - 1]) ? T(0) : T(1); break;
        case Op::BitNot: stack[sp - 1] = Ops::fromBits(~Ops::bits(stack[sp - 1])); break;
        case Op::ToBool: stack[sp - 1] = Ops::truth(stack[sp - 1]) ? T(1) : T(0); break;
        case Op::Func: stack[sp - 1] = Ops::func(static_cast<Func>(in.arg), stack[sp - 1]); break;
        case Op::JumpIfFalse:
            --sp;
            if (!Ops::truth(stack[sp])) {
                pc = in.arg;
            }
            break;
        case Op::Jump: pc = in.arg; break;
        // A false left operand becomes 0 and skips the right operand and its ToBool. A true one is
        // popped, so the right operand's truth becomes the result.
        case Op::AndJump:
            if (!Ops::truth(stack[sp - 1])) {
                stack[sp - 1] = T(0);
                pc = in.arg;
            } else {
                --sp;
            }
            break;
        case Op::OrJump:
            if (Ops::truth(stack[sp - 1])) {
                stack[sp - 1] = T(1);
                pc = in.arg;
            } else {
                --sp;
            }
            break;
        default: {
            // b is popped, and a, left on the stack, is replaced by the result.
            T b = stack[--sp];
            T a = stack[sp - 1];
            T r;
            switch (in.op) {
            case Op::Add: r = Ops::add(a, b); break;
            case Op::Sub: r = Ops::sub(a, b); break;
            case Op::Mul: r = Ops::mul(a, b); break;
            case Op::Div: r = Ops::div(a, b, text); break;
            case Op::Mod: r = Ops::mod(a, b, text); break;
            case Op::Pow: r = Ops::pow(a, b); break;
            case Op::And: r = Ops::fromBits(Ops::bits(a) & Ops::bits(b)); break;
            case Op::Or: r = Ops::fromBits(Ops::bits(a) | Ops::bits(b)); break;
            case Op::Xor: r = Ops::fromBits(Ops::bits(a) ^ Ops::bits(b)); break;
            case Op::Shl: r = Ops::fromBits(shiftLeft(Ops::bits(a), Ops::bits(b))); break;
            case Op::Shr: r = Ops::fromBits(shiftRight(Ops::bits(a), Ops::bits(b))); break;
            case Op::Eq: r = (a == b) ? T(1) : T(0); break;
            case Op::Ne: r = (a != b) ? T(1) : T(0); break;
            case Op::Lt: r = (a < b) ? T(1) : T(0); break;
            case Op::Gt: r = (a > b) ? T(1) : T(0); break;
            case Op::Le: r = (a <= b) ? T(1) : T(0); break;
            case Op::Ge: r = (a >= b) ? T(1) : T(0); break;
            case Op::Round2: r = Ops::round2(a, b); break;
            default: r = a; break;
            }
            stack[sp - 1] = r;
            break;
        }
        }
    }
    // An empty program yields 0.
    return sp > 0 ? stack[sp - 1] : T(0);
}

} // namespace

// Both evaluations run the same code with different arithmetic, so "7/2" gives 3 here and 3.5 in
// evaluateFloat.
int64_t Formula::evaluateInt(FormulaContext& context) const { return runProgram<IntOps>(m_code, m_text, context); }

double Formula::evaluateFloat(FormulaContext& context) const { return runProgram<FloatOps>(m_code, m_text, context); }

} // namespace ZvGenICam

// libZvCamApi.so exports the functions its header declares, the U3V interface of the USB transport and the GigE host
// library's GEV functions, nothing else:
// no spdlog, fmt or C++ runtime symbol may leak into an application's namespace.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

std::set<std::string> declaredFunctions(const char* path, const char* pattern)
{
    std::ifstream header(path);
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    const std::regex decl(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

std::set<std::string> headerFunctions()
{
    return declaredFunctions(ZV_HEADER_PATH, R"(ZV_API\s+[^;(]*?\b(ZV_\w+)\s*\()");
}

// The U3V interface and the three helpers exported with it.
std::set<std::string> u3vFunctions()
{
    return declaredFunctions(ZV_U3V_HEADER_PATH, R"((?:^|\n)ZV_U3V_API\s+[^;(]*?\b(\w+)\s*\()");
}

std::set<std::string> exportedSymbols()
{
    std::set<std::string> names;
    FILE* pipe = popen("nm -D --defined-only '" ZV_LIBRARY_PATH "'", "r");
    if (!pipe)
        return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        char value[64], type[8], name[900];
        if (sscanf(line, "%63s %7s %899s", value, type, name) == 3)
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

} // namespace

TEST(LibraryExports, ExactlyTheInterface)
{
    const auto declared = headerFunctions();
    const auto u3v = u3vFunctions();
    const auto exported = exportedSymbols();
    ASSERT_FALSE(exported.empty()) << "nm found no dynamic symbols in " ZV_LIBRARY_PATH;
    EXPECT_EQ(declared.size(), 55u) << "the C interface has 55 functions (54 and the event callback registration)";
    EXPECT_EQ(u3v.size(), 32u) << "29 U3V functions, camera_read_thr, p_trace and _trace";

    for (const auto& names : {declared, u3v})
        for (const auto& name : names)
            EXPECT_TRUE(exported.count(name)) << name << " is declared but not exported";
    for (const auto& name : exported) {
        const bool isInterface = declared.count(name) > 0 || u3v.count(name) > 0;
        const bool isHostLibrary = name.rfind("GEV", 0) == 0;
        EXPECT_TRUE(isInterface || isHostLibrary) << name << " leaks out of the library";
    }
}

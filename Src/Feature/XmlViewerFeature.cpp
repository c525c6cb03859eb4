/*
 * Loads a description file into a zero-padded buffer and builds the node map from it, then wraps
 * the base class's typed access for the viewer. Integer and float limit reads replace empty,
 * inverted or out-of-range limits with full-range ones and mark the record with kUnreadableLimits
 * in nReserved[0]. Each setter formats its value as text and runs the base setter through
 * withValue, so getCurrentValue returns that text while the write is in progress and an empty
 * string otherwise.
 */
#include "Feature/XmlViewerFeature.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>

uint32_t XmlViewerFeature::initNodeMap(const std::string& path)
{
    // Opening at the end (ate) lets tellg report the file length without a separate seek.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return ZV_E_GENICAM;
    const std::streamoff length = file.tellg();
    if (length < 0)
        return ZV_E_GENICAM;
    // The buffer holds the file followed by 4096 zero bytes, so a 1000-byte file gets a 5096-byte
    // buffer.
    m_xmlFileBuffer.assign(static_cast<size_t>(length) + 4096, '\0');
    file.seekg(0);
    file.read(m_xmlFileBuffer.data(), length);
    // gcount is the number of bytes actually read, so a short read passes the shorter length on to
    // buildNodeMap.
    return buildNodeMap(m_xmlFileBuffer.data(), static_cast<size_t>(file.gcount()));
}

std::string XmlViewerFeature::getCurrentValue()
{
    std::lock_guard<std::mutex> lock(m_valueMutex);
    return m_currentValue;
}

// Publishes text under m_valueMutex, runs set without holding the mutex so the base setter and its
// callbacks can call getCurrentValue, then clears the text.
template <typename Set>
uint32_t XmlViewerFeature::withValue(const std::string& text, Set&& set)
{
    {
        std::lock_guard<std::mutex> lock(m_valueMutex);
        m_currentValue = text;
    }
    const uint32_t ret = set();
    std::lock_guard<std::mutex> lock(m_valueMutex);
    m_currentValue.clear();
    return ret;
}

uint32_t XmlViewerFeature::getIntValue(const char* name, ZV_XML_INTVALUE* value)
{
    const uint32_t ret = FeatureBase::getIntValue(name, value);
    if (ret != ZV_OK)
        return ret;
    if (value->nInc == 0)
        value->nInc = 1;
    // Limits count as unreadable when both are zero or when max is below min, e.g. nMin 10 and
    // nMax 5.
    if ((value->nMin == 0 && value->nMax == 0) || value->nMax < value->nMin) {
        value->nCurValue = 0;
        value->nMax = 2147483647;
        value->nMin = -2147483648LL;
        value->nReserved[0] = kUnreadableLimits;
        printf("int strKey=%s\n", name);
    }
    return ret;
}

uint32_t XmlViewerFeature::getFloatValue(const char* name, ZV_XML_FLOATVALUE* value)
{
    const uint32_t ret = FeatureBase::getFloatValue(name, value);
    if (ret != ZV_OK)
        return ret;
    constexpr float kHuge = 1.30881e17f;
    constexpr float kSmallestNormal = 1.1754944e-38f;
    const float lo = value->fMin;
    const float hi = value->fMax;
    // Limits are replaced when both are zero, both are at or above kHuge, either is below the
    // smallest normal float (so any zero or negative limit), or min exceeds max.
    if ((lo == 0 && hi == 0) || (lo >= kHuge && hi >= kHuge) || lo < kSmallestNormal || hi < kSmallestNormal ||
        lo > hi) {
        value->fCurValue = 0;
        value->fMax = 3.4028235e38f;
        value->fMin = kSmallestNormal;
        value->nReserved[0] = kUnreadableLimits;
        printf("float strKey=%s\n", name);
    }
    return ret;
}

uint32_t XmlViewerFeature::setIntValue(const char* name, int64_t value)
{
    char text[32];
    // PRId64 prints the int64_t portably, e.g. -42 becomes "-42".
    snprintf(text, sizeof text, "%" PRId64, value);
    return withValue(text, [&] { return FeatureBase::setIntValue(name, value); });
}

uint32_t XmlViewerFeature::setFloatValue(const char* name, float value)
{
    char text[64];
    // %f gives six decimals, e.g. 1.5f becomes "1.500000".
    snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return withValue(text, [&] { return FeatureBase::setFloatValue(name, value); });
}

uint32_t XmlViewerFeature::setBoolValue(const char* name, bool value)
{
    return withValue(value ? "1" : "0", [&] { return FeatureBase::setBoolValue(name, value); });
}

uint32_t XmlViewerFeature::setEnumValue(const char* name, uint32_t value)
{
    return withValue(std::to_string(value), [&] { return FeatureBase::setEnumValue(name, value); });
}

uint32_t XmlViewerFeature::setEnumValueStr(const char* name, const char* value)
{
    return withValue(value ? value : "", [&] { return FeatureBase::setEnumValueStr(name, value); });
}

uint32_t XmlViewerFeature::setStringValue(const char* name, const char* value)
{
    return withValue(value ? value : "", [&] { return FeatureBase::setStringValue(name, value); });
}

uint32_t XmlViewerFeature::executeCommand(const char* name)
{
    // A command has no value, so "--" is recorded in its place.
    return withValue("--", [&] { return FeatureBase::executeCommand(name); });
}

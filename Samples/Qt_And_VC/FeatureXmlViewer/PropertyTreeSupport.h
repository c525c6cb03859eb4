/*
 * Holds the stylesheets and placeholder text the tree uses, draws its star and magnifier icons at
 * run time with QPainter, and turns SDK enum values and raw integers into display text. valueSize
 * and allocUninitiatedValue define the per-type value record that the reading code casts
 * StuNodeInfo::pValue to, so their sizes must match those casts. Everything is inline in one
 * namespace, so each including file shares the same definitions.
 */
#pragma once
// Texts, icons and small conversions shared by the property tree's files (loading, reading, editors, filter,
// favourites).
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "zvcam/ZvCamApi.h"

namespace PropertyTreeSupport {

// Shown in the value column of each value node until its first read arrives.
inline constexpr const char* kReading = "读取中...";
inline constexpr const char* kComboRowStyle = "QAbstractItemView::item{ min-height:25px; }";
inline constexpr const char* kTreeStyle =
    "QTreeView {show-decoration-selected: 1;}"
    "QTreeView::item { border: 1px solid #d9d9d9;border-top-color: transparent;border-bottom-color: transparent;}"
    "QTreeView::item:hover {background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #e7effd, stop: 1 "
    "#cbdaf1);border: 1px solid #bfcde4;}"
    "QTreeView::item:selected {border: 1px solid #567dbc;}"
    "QTreeView::item:selected:active{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #6ea1f1, stop: "
    "1 #567dbc);}"
    "QTreeView::item:selected:!active {background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #6b9be8, "
    "stop: 1 #577fbf);}";

// Draws the glyph at 54 px, centred on a transparent 64×64 pixmap. The opacity sets how faint it
// looks: the viewer uses 0.08, 0.5 and 0.7 for plain, hovered and favourite.
inline QIcon starIcon(const QString& star, double opacity)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(opacity);
    QFont font = painter.font();
    font.setPixelSize(54);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, star);
    return QIcon(pixmap);
}

// Draws an 8 px ring from (10,10) to (83,83) on a 120×120 pixmap, with the handle running from
// (81,81) to (100,100) toward the lower right.
inline QIcon magnifierIcon()
{
    QPixmap pixmap(120, 120);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 8, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(QRect(QPoint(10, 10), QPoint(83, 83)));
    painter.drawLine(81, 81, 100, 100);
    return QIcon(pixmap);
}

// FloatingPointShortest gives the fewest digits that round-trip; for example, 0.1 prints as "0.1".
inline QString shortest(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// Lowercase hex without a prefix; for example, 0x8000 gives "8000".
inline QString hexStatus(uint32_t status) { return QString::number(status, 16); }

// A null pointer becomes an empty string.
inline QString utf8(const char* text) { return QString::fromUtf8(text ? text : ""); }

inline const char* interfaceTypeText(int type)
{
    // Indexed by the enum's integer value, so the array order must follow the enum.
    static const char* const texts[] = {"IFT_IValue",   "IFT_IBase",     "IFT_IInteger",     "IFT_IBoolean",
                                        "IFT_ICommand", "IFT_IFloat",    "IFT_IString",      "IFT_IRegister",
                                        "IFT_ICategory", "IFT_IEnumeration", "IFT_IEnumEntry", "IFT_IPort"};
    return type >= 0 && type <= 11 ? texts[type] : "未定义";
}

inline const char* accessModeText(int mode)
{
    static const char* const texts[] = {"AM_NI, 不可实现", "AM_NA, 不可用",        "AM_WO, 只写",
                                        "AM_RO, 只读",     "AM_RW, 读写",          "AM_Undefined, 未定义",
                                        "AM_CycleDetect, 内部用于AccessMode循环检测"};
    // Out-of-range modes fall back to the AM_Undefined entry.
    return mode >= 0 && mode <= 6 ? texts[mode] : texts[AM_Undefined];
}

inline const char* visibilityText(int visibility)
{
    static const char* const texts[] = {"Beginner", "Expert", "Guru", "Invisible"};
    return visibility >= 0 && visibility <= 3 ? texts[visibility] : "UndefinedVisibility";
}

// Zero for node types that carry no value, which makes allocUninitiatedValue return null.
inline size_t valueSize(int type)
{
    switch (type) {
    case IFT_IInteger: return sizeof(ZV_XML_INTVALUE);
    case IFT_IBoolean: return sizeof(bool);
    case IFT_IFloat: return sizeof(ZV_XML_FLOATVALUE);
    case IFT_IString: return sizeof(ZV_XML_STRINGVALUE);
    case IFT_IEnumeration: return sizeof(ZV_XML_ENUMVALUE_STR);
    default: return 0;
    }
}

// Zero-filled value record of the node's type; none for types without a value.
inline void* allocUninitiatedValue(int type)
{
    const size_t size = valueSize(type);
    return size ? calloc(1, size) : nullptr;
}

// The low 48 bits become six bytes, most significant first, in uppercase hex without zero padding;
// for example, 0x0011223344AB gives "0:11:22:33:44:AB".
inline QString macText(int64_t value)
{
    QStringList parts;
    for (int shift = 40; shift >= 0; shift -= 8)
        parts << QString::number((static_cast<uint64_t>(value) >> shift) & 0xFF, 16).toUpper();
    return parts.join(':');
}

inline QString ipText(int64_t value)
{
    const auto v = static_cast<uint64_t>(value);
    return QString("%1.%2.%3.%4").arg((v >> 24) & 0xFF).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

// Saturates instead of wrapping; for example, 5000000000 becomes 2147483647.
inline int clampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

} // namespace PropertyTreeSupport

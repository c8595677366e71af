/*
 * Opens two ICU collators, one in root order for equality and one in the user's locale for order,
 * and turns texts into sort keys that compare as plain bytes. The constructor takes a POSIX locale
 * name, or reads it from the environment, reduces it to an ICU locale, opens both collators and
 * records which rules and versions they use. After that the key and comparison methods only read
 * the collators, which stay open until the destructor closes them.
 */
#include "TextCollator.h"

#include <QVarLengthArray>

#include <unicode/ucol.h>

#include <cstdlib>
#include <stdexcept>

namespace {

UCollator* openCollator(const QByteArray& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale.constData(), &status);
    if (U_FAILURE(status)) {
        // ICU calls return at once when handed a failing status, so without this reset the second
        // open would do nothing.
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
    }
    if (U_FAILURE(status) || !collator)
        throw std::runtime_error("ICU has no root collator");
    // Secondary strength: letter case is not a difference, accents are. Normalisation makes a
    // decomposed letter the same text as its composed form in every case, not just most.
    ucol_setStrength(collator, UCOL_SECONDARY);
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    return collator;
}

QString versionOf(const UCollator* collator)
{
    UVersionInfo version;
    ucol_getVersion(collator, version);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version[0])
        .arg(version[1])
        .arg(version[2])
        .arg(version[3]);
}

} // namespace

TextCollator::TextCollator() : TextCollator(localeFromEnvironment()) {}

TextCollator::TextCollator(const QString& localeName)
    : m_equality(openCollator(QByteArray())), m_order(openCollator(icuLocale(localeName).toUtf8())),
      m_orderLocale(icuLocale(localeName))
{
    UErrorCode status = U_ZERO_ERROR;
    const char* actual = ucol_getLocaleByType(m_order, ULOC_ACTUAL_LOCALE, &status);
    const QString actualLocale = QString::fromLatin1(U_SUCCESS(status) && actual ? actual : "");
    // The actual locale is the one whose rules ICU found, not the one asked for: en_US has no
    // collation rules of its own and reports root, so its order keys can serve as equality keys.
    m_orderIsRoot = actualLocale.isEmpty() || actualLocale == u"root";
    m_identity = QStringLiteral("root %1; %2 %3")
                     .arg(versionOf(m_equality), actualLocale, versionOf(m_order));
}

TextCollator::~TextCollator()
{
    ucol_close(m_order);
    ucol_close(m_equality);
}

QString TextCollator::localeFromEnvironment()
{
    // A variable that is set but empty is passed over: with LC_ALL empty and LANG holding
    // sv_SE.UTF-8, the result is the LANG value, still with its encoding suffix.
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return QString::fromLocal8Bit(value);
    }
    return QString();
}

QString TextCollator::icuLocale(const QString& posixLocale)
{
    // "sv_SE.UTF-8@euro" names the language and country before the dot and the at sign.
    QString locale = posixLocale.section(u'.', 0, 0).section(u'@', 0, 0).trimmed();
    // Tested after the suffixes are cut, so that C.UTF-8 counts as C too.
    if (locale.isEmpty() || locale == u"C" || locale == u"POSIX")
        return QString();
    return locale;
}

QByteArray TextCollator::equalityKey(const QString& text) const
{
    return sortKey(m_equality, reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

QByteArray TextCollator::orderKey(const QString& text) const
{
    return sortKey(m_order, reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

QByteArray TextCollator::equalityKey(const char16_t* text, qsizetype length) const
{
    return sortKey(m_equality, text, length);
}

QByteArray TextCollator::orderKey(const char16_t* text, qsizetype length) const
{
    return sortKey(m_order, text, length);
}

bool TextCollator::equal(const char16_t* a, qsizetype aLength, const char16_t* b,
                         qsizetype bLength) const
{
    // ICU takes 32-bit lengths; a longer text is compared by its first INT32_MAX units, the same
    // cut that sortKey() makes.
    return ucol_strcoll(m_equality, a, int32_t(std::min<qsizetype>(aLength, INT32_MAX)), b,
                        int32_t(std::min<qsizetype>(bLength, INT32_MAX))) == UCOL_EQUAL;
}

QByteArray TextCollator::sortKey(const UCollator* collator, const char16_t* text, qsizetype length)
{
    QVarLengthArray<uint8_t, 256> key(256);
    const auto textLength = int32_t(std::min<qsizetype>(length, INT32_MAX));
    int32_t size = ucol_getSortKey(collator, text, textLength, key.data(), int32_t(key.size()));
    // ICU returns the full size needed even when the buffer is too small. A 300-byte key overflows
    // the 256 bytes on the stack, so the buffer grows to 300 and the key is made again.
    if (size > key.size()) {
        key.resize(size);
        size = ucol_getSortKey(collator, text, textLength, key.data(), int32_t(key.size()));
    }
    // The key ends in a zero byte, which adds nothing to its order.
    if (size > 0 && key[size - 1] == 0)
        --size;
    return QByteArray(reinterpret_cast<const char*>(key.data()), size);
}

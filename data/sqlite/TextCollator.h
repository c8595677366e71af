#pragma once

#include <QByteArray>
#include <QString>

struct UCollator;

// Compares people's texts the way people read them, through ICU sort keys that compare as bytes:
// - equality keys follow the language-neutral Unicode root order at secondary strength, so letter
//   case is ignored in every script, the composed and decomposed forms of a letter are the same
//   text, and accents still count;
// - order keys follow the alphabet of the user's locale (LC_ALL, else LC_COLLATE, else LANG), also
//   ignoring letter case; the C and POSIX locales take the root order, never code point order.
// Both keys of a text are byte strings, so the database orders and compares them as BLOBs.
class TextCollator
{
public:
    // The collator for the locale the environment names.
    TextCollator();
    // The collator for an explicit locale name ("sv_SE.UTF-8", "C", "" for the root order).
    explicit TextCollator(const QString& localeName);
    ~TextCollator();
    TextCollator(const TextCollator&) = delete;
    TextCollator& operator=(const TextCollator&) = delete;

    // The locale name as the environment gives it, in the order desktop programs read it.
    static QString localeFromEnvironment();
    // The ICU locale ("sv_SE", or "" for the root order) that a POSIX locale name stands for.
    static QString icuLocale(const QString& posixLocale);

    QByteArray equalityKey(const QString& text) const;
    QByteArray orderKey(const QString& text) const;
    QByteArray equalityKey(const char16_t* text, qsizetype length) const;
    QByteArray orderKey(const char16_t* text, qsizetype length) const;

    // Whether two texts are equal under the comparison rule, as their equality keys would be, but
    // without making the keys: most texts differ in their first letters.
    bool equal(const char16_t* a, qsizetype aLength, const char16_t* b, qsizetype bLength) const;
    // Whether the user's alphabet is the root order itself, so that order keys are equality keys.
    bool orderIsRootOrder() const { return m_orderIsRoot; }

    // What the keys depend on: the order's locale and ICU's collation versions. Keys stored under
    // another identity must be made again.
    const QString& identity() const { return m_identity; }
    const QString& orderLocale() const { return m_orderLocale; }

private:
    static QByteArray sortKey(const UCollator* collator, const char16_t* text, qsizetype length);

    UCollator* m_equality = nullptr;
    UCollator* m_order = nullptr;
    QString m_orderLocale;
    QString m_identity;
    bool m_orderIsRoot = false;
};

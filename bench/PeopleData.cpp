/*
 * Builds the benchmark's people table so that a row depends only on its position and the table's
 * size, and repeated runs get the same data. personAt answers from the recurring entries first,
 * and otherwise computes a name from the position by arithmetic and an age and job from a hash of
 * it. generate writes these rows in one transaction, closes that connection and, for a file of the
 * program's, opens it again through RecordSource to make the keys. The failures it detects end the
 * process with status 2.
 */
#include "PeopleData.h"

#include "RecordSource.h"
#include "Sqlite.h"

#include <QFile>

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace PeopleData {

namespace {

constexpr std::array firstNames{
    "Aaron",  "Abigail", "Adam",   "Adele",   "Adrian",  "Agnes",  "Ahmed",  "Aida",   "Alan",
    "Alba",   "Albert",  "Alice",  "Amara",   "Amir",    "Ana",    "Andrew", "Anika",  "Anton",
    "Arjun",  "Astrid",  "Axel",   "Beatrix", "Ben",     "Bianca", "Boris",  "Brigid", "Bruno",
    "Carla",  "Carlos",  "Cecil",  "Chen",    "Chloe",   "Clara",  "Colin",  "Cyrus",  "Daisy",
    "Daniel", "Daria",   "David",  "Delia",   "Diego",   "Dora",   "Edgar",  "Edith",  "Elena",
    "Eli",    "Elif",    "Emil",   "Emma",    "Enzo",    "Erik",   "Esther", "Eva",    "Farah",
    "Felix",  "Fiona",   "Frank",  "Freya",   "Gabriel", "Gemma",  "George", "Greta",  "Hana",
    "Hans",   "Harper",  "Hector", "Helga",   "Hiro",    "Ida",    "Igor",   "Ines",   "Ingrid",
    "Isaac",  "Ivan",    "Jack",   "Jade",    "Jamal",   "Jana",   "Jasper", "Joan",   "Jonas",
    "Judith", "Julian",  "Kai",    "Karim",   "Kate",    "Kenji",  "Klara",  "Lars",   "Laura",
    "Leo",    "Lidia",   "Lina",   "Liam",    "Lucia",   "Luis",   "Maja",   "Malik",  "Marco",
    "Marta",  "Mateo",   "Mei",    "Milan",   "Mira",    "Nadia",  "Nathan", "Nia",    "Nils",
    "Nora",   "Olga",    "Oliver", "Olivia",  "Oscar",   "Paula",  "Pavel",  "Pedro",  "Petra",
    "Quinn",  "Rafael",  "Rana",   "Raul",    "Rita",    "Robert", "Rosa",   "Ruben",  "Ruth",
    "Sami",   "Sara",    "Sean",   "Selma",   "Simon",   "Sofia",  "Stella", "Sven",   "Tariq",
    "Tess",   "Theo",    "Tina",   "Tomas",   "Uma",     "Ursula", "Victor", "Vera",   "Wanda",
    "Walter", "Xena",    "Yara",   "Yusuf",   "Zara",    "Zeno"};

constexpr std::array lastNames{
    "Abbott",   "Acosta",  "Adler",    "Aguilar", "Alvarez", "Andersen", "Archer",  "Arnold",
    "Bach",     "Baker",   "Banerjee", "Barnes",  "Bauer",   "Becker",   "Bell",    "Berg",
    "Bishop",   "Blake",   "Bloom",    "Bose",    "Brandt",  "Brooks",   "Brown",   "Bruno",
    "Byrne",    "Carter",  "Castro",   "Chan",    "Chavez",  "Clarke",   "Cohen",   "Cole",
    "Conti",    "Cooper",  "Costa",    "Cruz",    "Dahl",    "Das",      "Davies",  "Dean",
    "Diaz",     "Dixon",   "Doyle",    "Duarte",  "Dunn",    "Eriksen",  "Evans",   "Fabre",
    "Falk",     "Farrell", "Fischer",  "Fleming", "Flores",  "Ford",     "Foster",  "Fox",
    "Franke",   "Fuchs",   "Garcia",   "Gill",    "Gomez",   "Graham",   "Grant",   "Gray",
    "Gupta",    "Haas",    "Hall",     "Hansen",  "Hart",    "Hayes",    "Herrera", "Hill",
    "Hoffmann", "Holm",    "Hughes",   "Hunt",    "Ibrahim", "Ito",      "Jansen",  "Jensen",
    "Jones",    "Kaur",    "Keller",   "Khan",    "Kim",     "Klein",    "Koch",    "Kowalski",
    "Kruger",   "Lambert", "Lange",    "Larsen",  "Lee",     "Lehmann",  "Lopez",   "Lund",
    "Maier",    "Martin",  "Mendes",   "Meyer",   "Miller",  "Moreau",   "Morris",  "Murphy",
    "Nagy",     "Nair",    "Nguyen",   "Novak",   "Nunez",   "Olsen",    "Ortiz",   "Owens",
    "Park",     "Patel",   "Perez",    "Peters",  "Quinn",   "Ramos",    "Reyes",   "Richter",
    "Rossi",    "Roth",    "Russo",    "Sato",    "Schmidt", "Shah",     "Silva",   "Singh",
    "Sousa",    "Stone",   "Suzuki",   "Tanaka",  "Torres",  "Tran",     "Vargas",  "Vogel",
    "Wagner",   "Walsh",   "Weber",    "Wolf",    "Wood",    "Young",    "Yilmaz",  "Zhang",
    "Ziegler",  "Zimmer"};

constexpr std::array jobs{
    "Accountant", "Architect",   "Baker",      "Barber",     "Carpenter",   "Cashier",   "Chemist",
    "Chef",       "Cleaner",     "Clerk",      "Cook",       "Dentist",     "Designer",  "Driver",
    "Editor",     "Electrician", "Engineer",   "Farmer",     "Firefighter", "Florist",   "Gardener",
    "Guide",      "Joiner",      "Journalist", "Judge",      "Lawyer",      "Librarian", "Mechanic",
    "Musician",   "Nurse",       "Painter",    "Pharmacist", "Pilot",       "Plumber",   "Porter",
    "Programmer", "Surgeon",     "Tailor",     "Teacher",    "Waiter"};

// The few names that recur, each at fixed fractions of the table, with their ages and jobs.
struct Recurring
{
    // Position in thousandths of the table, rounded down: 150 is position 150 in a table of 1000
    // rows and position 1 in one of 10.
    int permille;
    const char* name;
    const char* age;
    const char* jop;
};
// Earlier entries win when a small table puts two at one position: with 5 rows the first five
// entries take positions 0 to 4 and the others do not appear. The entry at 500 must stay in step
// with currentPosition.
constexpr std::array recurring{Recurring{100, "Dana Whitfield", "41", "Nurse"},
                               Recurring{300, "Dana Whitfield", "35", "Pilot"},
                               Recurring{500, "Dana Whitfield", "41", "Nurse"},
                               Recurring{700, "Dana Whitfield", "58", "Baker"},
                               Recurring{900, "Dana Whitfield", "41", "Teacher"},
                               Recurring{200, "Omar Lindqvist", "29", "Cook"},
                               Recurring{400, "Omar Lindqvist", "29", "Cook"},
                               Recurring{600, "Omar Lindqvist", "64", "Judge"},
                               Recurring{150, "Lena Marsh", "33", "Editor"},
                               Recurring{850, "Lena Marsh", "33", "Editor"}};

constexpr std::array suffixes{"", " Jr.", " Sr."};

// 150 first names, 26 initials, 146 last names and 3 suffixes give 1,708,200 names. Changing a
// list's length changes the generated names, and 7919 must still share no factor with the product.
constexpr quint64 nameCombinations =
    quint64(firstNames.size()) * 26 * lastNames.size() * suffixes.size();
static_assert(nameCombinations >= 1000000, "a million rows need a million names");
// Tables longer than that have two more initials in every name: the names of the smaller tables
// stay as they were, and a hundred million rows still have a name each.
constexpr quint64 longNameCombinations = nameCombinations * 26 * 26;
// The product is 1,154,743,200, which still fits an int row count.
static_assert(longNameCombinations >= 100000000, "a hundred million rows need as many names");

// Scrambles a position so that neighbouring rows get unrelated ages and jobs. Each step can be
// undone (a shifted xor, or an odd factor modulo 2^32), so distinct positions keep distinct
// hashes; 0 maps to 0.
quint32 mix(quint32 x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

} // namespace

Person personAt(int position, int rows)
{
    for (const Recurring& r : recurring) {
        // Widened first: rows * 900 leaves the 32-bit range above about 2.4 million rows.
        if (position == int(qint64(rows) * r.permille / 1000))
            return {QString::fromLatin1(r.name), QString::fromLatin1(r.age),
                    QString::fromLatin1(r.jop)};
    }
    // A bijection of the positions onto the name combinations (7919 is prime to their number),
    // so that every generated name is unique and table order differs from name order.
    const bool longNames = quint64(rows) > nameCombinations;
    const quint64 combinations = longNames ? longNameCombinations : nameCombinations;
    // The widening keeps the product from wrapping. Position 0 of a 1000-row table gives k =
    // 12345: first name 45 (Eli), initial 82 % 26 = 4 (E), last name 3 (Aguilar) and suffix 0, so
    // Eli E. Aguilar. Position 1 gives 20264 and Ana F. Andersen.
    quint64 k = (quint64(position) * 7919 + 12345) % combinations;
    QString initials;
    if (longNames) {
        // Takes the two lowest base-26 digits off k, which leaves it below nameCombinations for
        // the steps that follow: 12345 gives V and G and leaves 18.
        for (int i = 0; i < 2; ++i, k /= 26)
            initials += QChar(u'A' + char16_t(k % 26)) + QStringLiteral(". ");
    }
    const quint64 first = k % firstNames.size();
    const quint64 initial = (k / firstNames.size()) % 26;
    const quint64 last = (k / (firstNames.size() * 26)) % lastNames.size();
    // No remainder is needed: k is below nameCombinations here, so the quotient is 0, 1 or 2.
    const quint64 suffix = k / (firstNames.size() * 26 * lastNames.size());
    const QString name = QString::fromLatin1(firstNames[first]) + u' ' +
                         QChar(u'A' + char16_t(initial)) + QStringLiteral(". ") + initials +
                         QString::fromLatin1(lastNames[last]) +
                         QString::fromLatin1(suffixes[suffix]);
    const quint32 h = mix(quint32(position));
    // The hash's remainder gives an age from 18 to 90 and its quotient the job, so the two do not
    // move together. Hash 0 gives 18 and Accountant.
    return {name, QString::number(18 + h % 73), QString::fromLatin1(jobs[(h / 73) % jobs.size()])};
}

int currentPosition(int rows)
{
    // Same fraction and rounding as the recurring entry at 500, so personAt returns a row named
    // recurringName here: position 500 of 1000.
    return int(qint64(rows) * 500 / 1000);
}

namespace {

// Every row of the generated table, in position order.
void insertRows(const Connection& db, int rows)
{
    sqlite3_stmt* insert = nullptr;
    // Compiled once and reused with new values for each row.
    sqlite3_prepare_v2(db.handle(), "INSERT INTO Table1 (Name, Age, Jop) VALUES (?, ?, ?)", -1,
                       &insert, nullptr);
    // Ascending insertion into an empty table numbers the rows from 1, which is what makes rowid
    // equal position + 1.
    for (int position = 0; position < rows; ++position) {
        const Person person = personAt(position, rows);
        // These must live until the step: SQLITE_STATIC tells SQLite to use the bytes in place,
        // without a copy.
        const QByteArray name = person.name.toUtf8();
        const QByteArray age = person.age.toUtf8();
        const QByteArray jop = person.jop.toUtf8();
        sqlite3_bind_text(insert, 1, name.constData(), int(name.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, age.constData(), int(age.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, jop.constData(), int(jop.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "people_bench: insert failed: %s\n", sqlite3_errmsg(db.handle()));
            std::exit(2);
        }
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

} // namespace

void generate(const QString& path, int rows, Origin origin)
{
    // Past this count the name arithmetic would wrap round and repeat names.
    if (quint64(rows) > longNameCombinations) {
        std::fprintf(stderr, "people_bench: at most %llu rows\n",
                     static_cast<unsigned long long>(longNameCombinations));
        std::exit(2);
    }
    QFile::remove(path);
    // A journal left from an earlier file of this name could be rolled back into the new one.
    QFile::remove(path + QStringLiteral("-journal"));
    {
        // Scoped so that the connection is gone before the record source opens the file.
        const Connection db(path);
        // Without an explicit transaction each insert would be a commit of its own.
        db.execute("BEGIN");
        // The program's own statement when the file lacks the table, or the sqlite3 tool's.
        db.execute(origin == Origin::Program
                       ? "CREATE TABLE IF NOT EXISTS Table1 (Name TEXT, Age TEXT, Jop TEXT)"
                       : "CREATE TABLE Table1 (Name, Age, Jop)");
        insertRows(db, rows);
        db.execute("COMMIT");
    }
    // Returns before the record source, which would add keys to the file.
    if (origin == Origin::Elsewhere)
        return;
    RecordSource source;
    source.DatabaseName = path;
    try {
        source.open();
        source.prepareTextKeys();
    } catch (const DataError& error) {
        std::fprintf(stderr, "people_bench: the program could not prepare %s: %s\n",
                     path.toLocal8Bit().constData(), error.message().toLocal8Bit().constData());
        std::exit(2);
    }
    const ::Database& database = source.Database();
    // An empty key table name means no keys were made; the run stops here rather than go on with a
    // file that lacks them.
    if (database.shapeOf(QStringLiteral("Table1")).keyTable.isEmpty()) {
        std::fprintf(stderr, "people_bench: the program keeps no keys in %s\n",
                     path.toLocal8Bit().constData());
        std::exit(2);
    }
}

} // namespace PeopleData

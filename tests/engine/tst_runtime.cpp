#include "engine/system/runtime.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestRuntime : public QObject
{
    Q_OBJECT

private slots:
    void leadingValue_data();
    void leadingValue();
    void toShort_data();
    void toShort();
    void toShortOfText_data();
    void toShortOfText();
    void saturated_data();
    void saturated();
    void signedAndDecimalText_data();
    void signedAndDecimalText();
    void truth_data();
    void truth();
    void clockTexts();
};

// The rows fix where reading ends. Blanks, tabs and line feeds are skipped even between digits, so
// "8 0" is 80, but a carriage return ends the number, as does the first character that cannot
// continue it.
void TestRuntime::leadingValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("letters only") << "abc" << 0.0;
    QTest::newRow("plain") << "80" << 80.0;
    QTest::newRow("digits then letters") << "80abc" << 80.0;
    QTest::newRow("23 then letters") << "23xyz" << 23.0;
    QTest::newRow("leading blank") << " 25" << 25.0;
    QTest::newRow("blank inside") << "8 0" << 80.0;
    QTest::newRow("tab and line feed inside") << "\t8\n0" << 80.0;
    QTest::newRow("carriage return stops") << "8\r0" << 8.0;
    QTest::newRow("negative") << "-5" << -5.0;
    QTest::newRow("blank after minus") << "- 5" << -5.0;
    QTest::newRow("plus") << "+7" << 7.0;
    // The second minus is not a digit, so no number has begun and the result is 0, not 5 or -5.
    QTest::newRow("two signs") << "--5" << 0.0;
    QTest::newRow("decimal point") << "1.5" << 1.5;
    QTest::newRow("leading point") << ".5" << 0.5;
    QTest::newRow("trailing point") << "12." << 12.0;
    QTest::newRow("second point stops") << "1.2.3" << 1.2;
    QTest::newRow("exponent") << "1e9" << 1e9;
    QTest::newRow("exponent with sign") << "25E-1" << 2.5;
    QTest::newRow("exponent letter D") << "2d2" << 200.0;
    // An exponent letter with no digits after it is dropped, and the 7 already read still counts.
    QTest::newRow("exponent without digits") << "7e" << 7.0;
    QTest::newRow("exponent with blank") << "1 e 3" << 1000.0;
    // 5 * 16 + 0 = 80.
    QTest::newRow("hexadecimal") << "&H50" << 80.0;
    QTest::newRow("hexadecimal lower case") << "&hff" << 255.0;
    QTest::newRow("hexadecimal stops") << "&H1G" << 1.0;
    QTest::newRow("octal") << "&O17" << 15.0;
    // 8 is no octal digit, so reading ends after the 7. In the row above, 1 * 8 + 7 = 15.
    QTest::newRow("octal stops at 8") << "&O78" << 7.0;
    QTest::newRow("ampersand alone") << "&" << 0.0;
    QTest::newRow("ampersand other") << "&X1" << 0.0;
    QTest::newRow("huge") << "40000" << 40000.0;
    // Overflow is no failure here: the result is infinity with the number's own sign.
    QTest::newRow("overflowing exponent") << "1e999" << std::numeric_limits<double>::infinity();
    QTest::newRow("negative overflow") << "-1e999" << -std::numeric_limits<double>::infinity();
    QTest::newRow("underflow") << "1e-999" << 0.0;
    // Too small for a double, however many digits stand before the exponent.
    QTest::newRow("tiny: 400 zeros after the point")
            << QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1") << 0.0;
    // The comparison holds -0.0 and 0.0 equal, so this row checks the size of the result and not
    // the sign of the zero.
    QTest::newRow("tiny: negative, 400 zeros after the point")
            << QStringLiteral("-0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1") << -0.0;
    // The digits alone are 1e310, beyond a double's largest value of about 1.8e308, but with the
    // exponent the number is 1e-689. Turning the digits into a double before applying the exponent
    // would give infinity instead of 0.
    QTest::newRow("tiny: 311 digits then e-999")
            << QStringLiteral("1") + QString(310, QLatin1Char('0')) + QStringLiteral("e-999") << 0.0;
    QTest::newRow("tiny: 305 zeros then 1e-400") << QString(305, QLatin1Char('0')) + QStringLiteral("1e-400") << 0.0;
    // Too large, however many zeros open the fraction.
    QTest::newRow("huge: 400 digits") << QStringLiteral("1") + QString(400, QLatin1Char('0'))
                                      << std::numeric_limits<double>::infinity();
    // The fraction is 1e-401, which alone would underflow to 0; times 1e800 it is 1e399, too large
    // for a double.
    QTest::newRow("huge: fraction zeros then e800")
            << QStringLiteral("-0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1e800")
            << -std::numeric_limits<double>::infinity();
    QTest::newRow("huge: exponent beyond any integer")
            << QStringLiteral("1e99999999999999999999999") << std::numeric_limits<double>::infinity();
}

void TestRuntime::leadingValue()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // QCOMPARE allows doubles a small relative difference, but where 0 is expected only a zero
    // passes, so a tiny leftover from an underflow row would fail.
    QCOMPARE(LeadingValue(text), value);
}

// Halves go to the even neighbour, and the range is judged after rounding. `result` is not
// compared in rows where `ok` is false.
void TestRuntime::toShort_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("result");

    QTest::newRow("whole") << 80.0 << true << 80;
    QTest::newRow("1.5 to even 2") << 1.5 << true << 2;
    QTest::newRow("2.5 to even 2") << 2.5 << true << 2;
    QTest::newRow("3.5 to even 4") << 3.5 << true << 4;
    QTest::newRow("12.5 to 12") << 12.5 << true << 12;
    QTest::newRow("13.5 to 14") << 13.5 << true << 14;
    QTest::newRow("0.5 to 0") << 0.5 << true << 0;
    QTest::newRow("-2.5 to -2") << -2.5 << true << -2;
    QTest::newRow("below half") << 2.49 << true << 2;
    QTest::newRow("top") << 32767.0 << true << 32767;
    QTest::newRow("bottom") << -32768.0 << true << -32768;
    // 32767 is odd, so the half goes up to 32768, one past the top, and there is no value.
    QTest::newRow("rounds over the top") << 32767.5 << false << 0;
    // The neighbours are -32768 and -32769; the even one is -32768, which still fits.
    QTest::newRow("rounds onto the bottom") << -32768.5 << true << -32768;
    QTest::newRow("above") << 32768.0 << false << 0;
    QTest::newRow("below") << -32769.0 << false << 0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false << 0;
    // NaN compares false with both bounds, so a check that only asks "too small or too large?"
    // would let it through.
    QTest::newRow("no number") << std::numeric_limits<double>::quiet_NaN() << false << 0;
}

void TestRuntime::toShort()
{
    QFETCH(double, value);
    QFETCH(bool, ok);
    QFETCH(int, result);
    const auto v = ToShort(value);
    QCOMPARE(v.has_value(), ok);
    // An empty optional must not be dereferenced, so the number is looked at only where one is
    // expected.
    if (ok)
        QCOMPARE(int(*v), result);
}

// Unlike `LeadingValue`, the text overload needs the whole text to be a number, blanks around it
// aside: "80abc" has no value here, and neither has an empty text.
void TestRuntime::toShortOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("result");

    QTest::newRow("decimal") << "80" << true << 80;
    QTest::newRow("negative") << "-5" << true << -5;
    QTest::newRow("blanks around") << " 12345 " << true << 12345;
    QTest::newRow("half to even") << "2.5" << true << 2;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("number then letters") << "80abc" << false << 0;
    QTest::newRow("out of range") << "40000" << false << 0;
    QTest::newRow("nan") << "nan" << false << 0;
}

void TestRuntime::toShortOfText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, result);
    const auto v = ToShort(text);
    QCOMPARE(v.has_value(), ok);
    if (ok)
        QCOMPARE(int(*v), result);
}

// Values out of range are held at the nearer bound instead of being refused: 40000 gives 32767,
// where `ToShort` gives nothing.
void TestRuntime::saturated_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("result");
    QTest::newRow("in range") << 80.0 << 80;
    QTest::newRow("40000") << 40000.0 << 32767;
    QTest::newRow("1e9") << 1e9 << 32767;
    QTest::newRow("-1e9") << -1e9 << -32768;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 32767;
}

void TestRuntime::saturated()
{
    QFETCH(double, value);
    QFETCH(int, result);
    QCOMPARE(int(ToShortSaturated(value)), result);
}

// `SignedText` keeps a place for the sign: a blank before zero and positive numbers, the minus
// before negative ones. `DecimalText` writes no such blank.
void TestRuntime::signedAndDecimalText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("signedText");
    QTest::addColumn<QString>("decimalText");
    QTest::newRow("80") << 80 << " 80"
                        << "80";
    QTest::newRow("0") << 0 << " 0"
                       << "0";
    QTest::newRow("-5") << -5 << "-5"
                        << "-5";
    QTest::newRow("top") << 32767 << " 32767"
                         << "32767";
    QTest::newRow("bottom") << -32768 << "-32768"
                            << "-32768";
}

void TestRuntime::signedAndDecimalText()
{
    QFETCH(int, value);
    QFETCH(QString, signedText);
    QFETCH(QString, decimalText);
    // The column is an int, but its values stay within -32768 to 32767, so the narrowing changes
    // none of them.
    QCOMPARE(SignedText(qint16(value)), signedText);
    QCOMPARE(DecimalText(qint16(value)), decimalText);
}

// True is -1, not 1. Numbers are accepted as well as the two words, and one other than 0 comes out
// as -1, as "5" does; a different word or an empty text has no value.
void TestRuntime::truth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("True") << "True" << true << -1;
    QTest::newRow("False") << "False" << true << 0;
    QTest::newRow("lower case") << "true" << true << -1;
    QTest::newRow("blanks") << " False " << true << 0;
    QTest::newRow("-1") << "-1" << true << -1;
    QTest::newRow("0") << "0" << true << 0;
    QTest::newRow("other number") << "5" << true << -1;
    QTest::newRow("word") << "yes" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
}

void TestRuntime::truth()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const auto v = ParseTruth(text);
    QCOMPARE(v.has_value(), ok);
    if (ok) {
        QCOMPARE(int(*v), value);
        QCOMPARE(ParseTruth(TruthText(*v)), v); // reads back what it writes
    }
    // These two do not depend on the row. They pin the exact spelling, which the round trip above
    // cannot, since reading ignores case.
    QCOMPARE(TruthText(TruthTrue), QStringLiteral("True"));
    QCOMPARE(TruthText(TruthFalse), QStringLiteral("False"));
}

// Single digits are padded with a zero, and dates run month, day, year: 4 July 1997 is
// "07-04-1997". The 22 in the second date cannot be a month, so swapped fields would show.
void TestRuntime::clockTexts()
{
    QCOMPARE(TimeText(QTime(9, 5, 30)), QStringLiteral("09:05:30"));
    QCOMPARE(TimeText(QTime(23, 59, 59)), QStringLiteral("23:59:59"));
    QCOMPARE(DateText(QDate(1997, 7, 4)), QStringLiteral("07-04-1997"));
    QCOMPARE(DateText(QDate(2026, 12, 22)), QStringLiteral("12-22-2026"));
}

// Supplies `main`, which runs the test slots. The class has Q_OBJECT and is defined in a .cpp, so
// moc's output has to be included after it.
QTEST_MAIN(TestRuntime)

#include "tst_runtime.moc"

#include "engine/system/runtime.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

QString SignedText(qint16 value)
{
    return value >= 0 ? QLatin1Char(' ') + QString::number(value) : QString::number(value);
}

QString DecimalText(qint16 value)
{
    return QString::number(value);
}

namespace {

bool isSkipped(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int v = -1;
    if (u >= '0' && u <= '9')
        v = u - '0';
    else if (u >= 'a' && u <= 'f')
        v = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F')
        v = u - 'A' + 10;
    return v >= 0 && v < base ? v : -1;
}

double radixValue(const QString &s, qsizetype i, int base)
{
    double value = 0;
    for (; i < s.size(); ++i) {
        const int d = digitValue(s.at(i), base);
        if (d < 0)
            break;
        value = value * base + d;
    }
    return value;
}

} // namespace

double LeadingValue(const QString &text)
{
    QString s;
    s.reserve(text.size());
    for (QChar c : text)
        if (!isSkipped(c))
            s.append(c);

    if (s.size() >= 2 && s.at(0) == QLatin1Char('&')) {
        const QChar kind = s.at(1).toUpper();
        if (kind == QLatin1Char('H'))
            return radixValue(s, 2, 16);
        if (kind == QLatin1Char('O'))
            return radixValue(s, 2, 8);
        return 0;
    }

    // Rebuild the number in a canonical ASCII form so that the conversion
    // neither depends on the locale nor sees anything past the number.
    std::string number;
    qsizetype i = 0;
    if (i < s.size() && (s.at(i) == QLatin1Char('-') || s.at(i) == QLatin1Char('+'))) {
        if (s.at(i) == QLatin1Char('-'))
            number += '-';
        ++i;
    }
    std::string whole, fraction;
    for (; i < s.size() && digitValue(s.at(i), 10) >= 0; ++i)
        whole += char(s.at(i).unicode());
    if (i < s.size() && s.at(i) == QLatin1Char('.')) {
        ++i;
        for (; i < s.size() && digitValue(s.at(i), 10) >= 0; ++i)
            fraction += char(s.at(i).unicode());
    }
    if (whole.empty() && fraction.empty())
        return 0;
    number += whole.empty() ? "0" : whole;
    if (!fraction.empty())
        number += '.' + fraction;

    long long exponentValue = 0;
    if (i < s.size()
        && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E') || s.at(i) == QLatin1Char('d')
            || s.at(i) == QLatin1Char('D'))) {
        qsizetype j = i + 1;
        std::string exponent = "e";
        bool negativeExponent = false;
        if (j < s.size() && (s.at(j) == QLatin1Char('-') || s.at(j) == QLatin1Char('+'))) {
            negativeExponent = s.at(j) == QLatin1Char('-');
            exponent += char(s.at(j).unicode());
            ++j;
        }
        const qsizetype digitsStart = j;
        for (; j < s.size() && digitValue(s.at(j), 10) >= 0; ++j) {
            exponent += char(s.at(j).unicode());
            // Held far beyond any double's range, yet far from overflowing.
            exponentValue = qMin(exponentValue * 10 + digitValue(s.at(j), 10), 1000000000LL);
        }
        if (negativeExponent)
            exponentValue = -exponentValue;
        if (j > digitsStart)
            number += exponent;
        else
            exponentValue = 0;
    }

    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    Q_UNUSED(end);
    if (ec == std::errc::result_out_of_range) {
        const bool negative = number.front() == '-';
        // Out of range either way: too large when the first significant digit
        // stands far left of the point, too small when far right of it. Its
        // place is the count of whole digits after the leading zeros, or minus
        // the zeros that open the fraction, moved by the exponent.
        const auto firstWhole = whole.find_first_not_of('0');
        long long magnitude = 0;
        if (firstWhole != std::string::npos) {
            magnitude = (long long)(whole.size() - firstWhole);
        } else {
            const auto firstFraction = fraction.find_first_not_of('0');
            magnitude = firstFraction == std::string::npos ? 0 : -(long long)firstFraction;
        }
        if (magnitude + exponentValue > 0)
            value = std::numeric_limits<double>::infinity();
        else
            value = 0;
        if (negative)
            value = -value;
    } else if (ec != std::errc()) {
        value = 0;
    }
    return value;
}

std::optional<qint16> ToShort(double value)
{
    if (std::isnan(value))
        return std::nullopt;
    // nearbyint rounds halves to even in the default rounding mode.
    const double rounded = std::nearbyint(value);
    if (rounded < -32768.0 || rounded > 32767.0)
        return std::nullopt;
    return static_cast<qint16>(rounded);
}

std::optional<qint16> ToShort(const QString &numericText)
{
    const QString trimmed = numericText.trimmed();
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || trimmed.isEmpty())
        return std::nullopt;
    return ToShort(value);
}

qint16 ToShortSaturated(double value)
{
    if (std::isnan(value))
        return 0;
    if (const auto v = ToShort(value))
        return *v;
    return value > 0 ? std::numeric_limits<qint16>::max() : std::numeric_limits<qint16>::min();
}

std::optional<qint16> ParseTruth(const QString &text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return TruthTrue;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return TruthFalse;
    bool ok = false;
    const double n = t.toDouble(&ok);
    if (ok && !std::isnan(n))
        return n != 0 ? TruthTrue : TruthFalse;
    return std::nullopt;
}

QString TruthText(qint16 truth)
{
    return truth != 0 ? QStringLiteral("True") : QStringLiteral("False");
}

QString TimeText(const QTime &time)
{
    if (!time.isValid())
        return QString();
    // Written out by hand: the same text as the "HH:mm:ss" format gives, at a
    // fraction of the cost, for each entry of a busy log.
    const int parts[3] = {time.hour(), time.minute(), time.second()};
    QString text(8, QLatin1Char(':'));
    QChar *out = text.data();
    for (int i = 0; i < 3; ++i) {
        out[3 * i] = QLatin1Char(char('0' + parts[i] / 10));
        out[3 * i + 1] = QLatin1Char(char('0' + parts[i] % 10));
    }
    return text;
}

QString DateText(const QDate &date)
{
    return date.toString(QStringLiteral("MM-dd-yyyy"));
}

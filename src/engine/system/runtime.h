#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <QtGlobal>

#include <optional>

// Truth values are 16-bit integers throughout the program: every writer stores
// one of these two, every reader tests for exactly one of them.
inline constexpr qint16 TruthTrue = -1;
inline constexpr qint16 TruthFalse = 0;

inline const QString CrLf = QStringLiteral("\r\n");

// " 80" for 80, "-5" for -5: a blank stands where the sign of a negative
// number would.
QString SignedText(qint16 value);

// "80", "-5": no blank.
QString DecimalText(qint16 value);

// The value of the number that opens the text, read up to the first character
// that cannot continue it. Blanks, tabs and line feeds are skipped wherever they
// stand ("8 0" is 80). "&H" and "&O" open hexadecimal and octal numbers; a
// decimal number may have a sign, a point and an exponent ("1e9"). 0 if the
// text opens with no number. Overflow gives an infinity of the right sign.
double LeadingValue(const QString &text);

// The nearest 16-bit integer, a half going to the even neighbour; nothing
// when the value lies outside -32768..32767 or is no number.
std::optional<qint16> ToShort(double value);
std::optional<qint16> ToShort(const QString &numericText);

// ToShort for a value that must become a 16-bit integer whatever it is:
// outside the range it saturates at -32768 or 32767, and no number gives 0.
qint16 ToShortSaturated(double value);

// Reads "True"/"False" (any letter case, blanks around ignored) and the
// numbers a truth value can be written as (-1, 0, any other number is true);
// nothing for any other text.
std::optional<qint16> ParseTruth(const QString &text);

QString TruthText(qint16 truth);

// 24-hour hh:mm:ss, "09:05:30".
QString TimeText(const QTime &time);
// mm-dd-yyyy, "07-04-1997".
QString DateText(const QDate &date);

// Texts the driver sends to the framework.
#pragma once

#include <QString>

namespace prompts {
// The typographic quotes and the missing closing quote are what the framework expects.
const QString kSubcodeFailed = QString::fromUtf8("{\u201Csubcode\u201D:\u201C1}");
const QString kSubcodeAlreadyEnrolled = QString::fromUtf8("{\u201Csubcode\u201D:\u201C2}");

const QString kEnrollChinese = QString::fromUtf8("请输入UKey密码(长度限制6-20位字符)");
const QString kEnrollEnglish = QStringLiteral("Please enter the UKey password(limit 6-20 characters)");
const QString kVerifyChinese = QString::fromUtf8("请输入UKey密码");
const QString kVerifyEnglish = QStringLiteral("Please enter the UKey password");

inline QString enrollProgress(int progress)
{
    return QStringLiteral("{\"msg\":\"enroll Stage Passed !\",\"progress\": ") + QString::number(progress)
           + QStringLiteral("}");
}
} // namespace prompts

// Password lengths count UTF-16 code units.
constexpr int kMinPasswordLength = 6;
constexpr int kMaxPasswordLength = 20;

inline bool passwordLengthAccepted(const QString &password)
{
    return password.length() >= kMinPasswordLength && password.length() <= kMaxPasswordLength;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/gas_command.h"

#include <QProcessEnvironment>

#include "verify/records_json.h"

namespace zta::verify {

void startGasCommand(QProcess& process, const QString& command, int point,
                     const Cylinder& cylinder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZTA_POINT", QString::number(point + 1));
    env.insert("ZTA_CYLINDER", QString::fromStdString(cylinder.number));
    env.insert("ZTA_CONCENTRATION", QString::number(cylinder.certified, 'g', 10));
    env.insert("ZTA_UNIT", unitKey(cylinder.unit));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start("/bin/sh", {"-c", command});
}

QString gasCommandFailure(const QProcess& process, int point, bool timedOut) {
    if (timedOut)
        return QStringLiteral("команда подачи газа для точки %1 не закончилась за 60 с")
            .arg(point + 1);
    if (process.error() == QProcess::FailedToStart)
        return QStringLiteral("команда подачи газа не запустилась: %1").arg(process.errorString());
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("команда подачи газа для точки %1 прервана").arg(point + 1);
    if (process.exitCode() != 0)
        return QStringLiteral("команда подачи газа для точки %1 не удалась (код %2)")
            .arg(point + 1)
            .arg(process.exitCode());
    return {};
}

}  // namespace zta::verify

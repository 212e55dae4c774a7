#include "app/livecontroller.h"

#include "app/controlbars.h"
#include "analysis/dataset.h"
#include "app/elidinglabel.h"
#include "app/livelabel.h"
#include "plots/panelset.h"
#include "acquisition/portfailure.h"
#include "analysis/usersettings.h"
#include "app/userprompts.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <chrono>

namespace {

const QString startStyle = QStringLiteral("background-color: #4CAF50; color: white; font-weight: bold;");
const QString stopStyle = QStringLiteral("background-color: #f44336; color: white; font-weight: bold;");
const QString startText = QStringLiteral("▶ 打开接收串口");
const QString stopText = QStringLiteral("⏹ 关闭串口停止接收");

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

LiveController::LiveController(Dataset &data, PanelSet &panels, UserPrompts &prompts, const Controls &controls, QObject *parent)
    : QObject(parent), m_data(data), m_panels(panels), m_prompts(prompts), m_controls(controls)
{
    m_timer.setInterval(PLOT_INTERVAL_MS);
    connect(&m_timer, &QTimer::timeout, this, &LiveController::refresh);
    m_controls.toggle->setText(startText);
    m_controls.toggle->setStyleSheet(startStyle);
    QMenu *menu = m_controls.captureDir->menu();
    menu->addAction(QStringLiteral("选择采集目录…"), this, &LiveController::chooseCaptureDir);
    menu->addAction(QStringLiteral("恢复默认目录"), this, [this] { setCaptureDir(UserSettings::defaultCaptureDir(), true); });
    menu->addAction(QStringLiteral("不保存采集文件"), this, [this] { setCaptureDir(QString(), true); });
}

LiveController::~LiveController() = default;

void LiveController::toggle(const RecordLayout &layout)
{
    if (m_running)
        stop();
    else
        start(layout);
}

void LiveController::start(const RecordLayout &layout)
{
    const QString device = ControlBars::selectedDevice(m_controls.ports);
    if (device.isEmpty()) {
        m_prompts.show_message(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("未找到有效串口"));
        return;
    }
    const int baudrate = m_controls.baudrate->currentText().toInt();
    m_data.beginReception(layout);
    m_panels.show(m_data);
    m_drawn = 0;
    m_controls.fps->setText(QStringLiteral("📈 绘图帧率: 计算中... | 📥 接收率: 计算中..."));

    // The previous worker has ended; replacing the session only frees it.
    m_session = std::make_unique<LiveSession>(device, baudrate, layout, m_captureDirBytes, MAX_POINTS);
    m_rates.start(monotonicSeconds(), 0);
    m_warned = false;
    m_settled = false;
    // The session goes with its connections when the next one replaces it, so a report
    // always belongs to the last reception (which may be stopped already).
    connect(m_session.get(), &LiveSession::failed, this, [this, device](const QString &message) {
        fail(portfailure::text(device, message));
    });
    m_session->start();
    m_timer.start();
    m_running = true;
    m_controls.toggle->setText(stopText);
    m_controls.toggle->setStyleSheet(stopStyle);
    m_controls.captureDir->setEnabled(false);
    // The info line keeps what a file load said until the first records come; the
    // start prompt or the end of an earlier reception would say something untrue.
    const QString info = m_controls.info->text();
    if (info.startsWith(QStringLiteral("请加载文件")) || info.startsWith(QStringLiteral("串口采集完毕")))
        showCount();
    showCapture();
    emit started();
    if (m_session->captureFailed())
        captureFailed(m_session->captureFailure());
}

void LiveController::stop()
{
    if (!m_running)
        return;
    // Every record the worker framed is in the session and the capture file after this.
    m_session->stop();
    m_timer.stop();
    m_running = false;
    m_controls.toggle->setText(startText);
    m_controls.toggle->setStyleSheet(startStyle);
    m_controls.fps->setText(ControlBars::FPS_IDLE_TEXT);
    m_controls.captureDir->setEnabled(true);
    if (m_session->captureFailed())
        captureFailed(m_session->captureFailure());

    // The records are the capture file, mapped: not held in memory a second time. A
    // reception that received nothing empties the table too, so that the table, the
    // count and the export all say the same: nothing.
    QString error;
    const QByteArray path = m_session->capturePathBytes();
    m_data.endReception(m_session->records(&error), path);
    m_data.setEndedAt(QDateTime::currentDateTimeUtc());
    m_controls.info->setText(QStringLiteral("串口采集完毕。总计收集 %1 行数据。").arg(m_data.size()));
    m_controls.hint->setText(m_session->captureFailed() ? warningText(m_session->captureFailure()) : QString());
    m_lastShown = true;
    showCapture();
    emit stopped();
    if (!error.isEmpty())
        m_prompts.show_message(QMessageBox::Critical, QStringLiteral("采集文件错误"), error);
}

void LiveController::receive(const RecordBatch &batch)
{
    // The way every batch of the worker goes: into the capture file, then the count.
    m_session->deliver(batch);
    m_session->takeArrived();
    showCount();
}

void LiveController::showCount()
{
    m_controls.info->setText(QStringLiteral("🟢 正在接收数据... 已接收: %1 帧").arg(m_session->received()));
}

void LiveController::fail(const QString &message)
{
    stop();
    m_prompts.show_message(QMessageBox::Critical, QStringLiteral("接收串口错误"), QStringLiteral("发生错误：\n") + message);
}

void LiveController::refresh()
{
    // Batches are taken once a tick: the label and the panels change at most 20 times
    // a second, however many reads the port makes.
    if (m_session->takeArrived() > 0)
        showCount();
    double fps = 0, pps = 0;
    if (m_rates.frame(monotonicSeconds(), m_session->received(), &fps, &pps)) {
        // printf rounds exact halves to even, as the rate label should.
        m_controls.fps->setText(QString::asprintf("📈 绘图帧率: %.1f FPS | 📥 接收率: %.0f 包/秒", fps, pps));
    }
    if (!m_warned && m_session->captureFailed())
        captureFailed(m_session->captureFailure());
    // The dataset takes in what the capture has written since the last tick, which lags
    // the arrivals by up to one round of writes: the table, the panels looking back, the
    // cursors, the hover and the exports see everything received so far.
    const RecordTable newest = m_session->newest().view();
    m_data.grow(m_session->history(), newest, m_session->received() - newest.size());
    // Nothing new since the last refresh: the panels show it already.
    if (m_session->newest().size() == 0 || m_session->received() == m_drawn)
        return;
    m_drawn = m_session->received();
    m_panels.showNewest(m_session->newest(), m_session->received());
}

qint64 LiveController::recordsOnlyInMemory() const
{
    if (!m_session || m_settled)
        return 0;
    // While the capture file takes every record, the few on their way to it are not at risk.
    if (m_running && !m_session->captureFailed() && !m_session->capturePath().isEmpty())
        return 0;
    return std::max<qint64>(0, m_session->received() - m_session->recordsInFile());
}

void LiveController::setSettled()
{
    m_settled = true;
    showCapture();
}

void LiveController::setCaptureDir(const QByteArray &dir)
{
    setCaptureDir(QFile::decodeName(dir), false);
    m_captureDirBytes = dir;
}

void LiveController::setCaptureDir(const QString &dir, bool remember)
{
    m_captureDir = dir;
    m_captureDirBytes = QFile::encodeName(dir);
    m_lastShown = false; // the label shows the new folder now
    if (remember)
        UserSettings::saveCaptureDir(dir);
    showCapture();
}

void LiveController::chooseCaptureDir()
{
    const QString dir = m_prompts.ask_directory(QStringLiteral("选择采集目录"),
                                                m_captureDir.isEmpty() ? UserSettings::defaultCaptureDir() : m_captureDir);
    if (!dir.isEmpty())
        setCaptureDir(dir, true);
}

void LiveController::showCapture()
{
    QString text;
    const QString path = m_session ? m_session->capturePath() : QString();
    const qint64 inMemory = m_running ? 0 : recordsOnlyInMemory();
    if (inMemory > 0) {
        // The capture file holds only part of this reception, or none of it: say so, so
        // that nobody takes the file for the whole reception.
        const qint64 inFile = m_session->received() - inMemory;
        text = inFile > 0 && !path.isEmpty()
            ? QStringLiteral("⚠ 采集文件 %1 只有前 %2 条记录，另有 %3 条只在内存中：关闭窗口前请导出或保存").arg(path).arg(inFile).arg(inMemory)
            : QStringLiteral("⚠ 本次接收的 %1 条记录只在内存中，没有写入文件：关闭窗口前请导出或保存").arg(inMemory);
    } else if (!path.isEmpty() && (m_running || m_lastShown)) {
        text = (m_running ? QStringLiteral("💾 正在采集到: %1") : QStringLiteral("💾 采集文件: %1")).arg(path);
        if (!m_running && !QFileInfo::exists(path))
            text += QStringLiteral("（已被其他程序删除或移走）");
    } else if (m_session && m_running) {
        text = QStringLiteral("💾 本次接收未写入采集文件（数据保存在内存中）");
    } else if (m_captureDir.isEmpty()) {
        text = QStringLiteral("💾 不保存采集文件");
    } else {
        text = QStringLiteral("💾 采集目录: %1").arg(m_captureDir);
    }
    m_controls.capture->setText(portfailure::elided(text));
    m_controls.capture->setToolTip(text);
}

QString LiveController::warningText(const QString &why)
{
    return QStringLiteral("⚠ 采集文件无法写入（%1）。接收继续，之后的数据保存在内存中，停止后仍可导出。").arg(why);
}

void LiveController::captureFailed(const QString &why)
{
    if (m_warned)
        return;
    m_warned = true;
    m_controls.hint->setText(warningText(why));
    // Told once, and not from inside the refresh tick: the box runs an event loop.
    QTimer::singleShot(0, this, [this, why] { m_prompts.show_message(QMessageBox::Warning, QStringLiteral("采集文件"), warningText(why)); });
}

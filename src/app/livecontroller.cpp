#include "app/livecontroller.h"

#include "analysis/clocks.h"
#include "app/controlbars.h"
#include "app/exportcontroller.h"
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

LiveController::LiveController(Dataset &data, PanelSet &panels, UserPrompts &prompts, ControlBars &bars, QObject *parent)
    : QObject(parent), m_panels(panels), m_prompts(prompts), m_bars(bars), m_reception(data)
{
    m_timer.setInterval(clocks::LIVE_MS);
    connect(&m_timer, &QTimer::timeout, this, &LiveController::refresh);
    connect(&m_reception, &Reception::failed, this,
            [this](const QString &port, const QString &message) { fail(portfailure::text(port, message)); });
    // A lost link being opened again: said, with the time since, until it is back.
    connect(&m_reception, &Reception::linkLost, this, [this](int attempt) {
        if (attempt == 1)
            m_lostFor.start();
        m_lostAttempt = attempt;
        showLost();
    });
    connect(&m_reception, &Reception::linkRestored, this, [this] {
        m_lostAttempt = 0;
        showCount();
        showGaps();
    });
    connect(&m_reception, &Reception::note, this, [this](const QString &text) { m_bars.lbl_hint->setText(text); });
    m_bars.showReceiving(false);
    QMenu *menu = m_bars.btn_capture_dir->menu();
    menu->addAction(tr("选择采集目录…"), this, &LiveController::chooseCaptureDir);
    menu->addAction(tr("恢复默认目录"), this, [this] { setCaptureDir(UserSettings::defaultCaptureDir(), true); });
    menu->addAction(tr("不保存采集文件"), this, [this] { setCaptureDir(QString(), true); });
}

LiveController::~LiveController() = default;

void LiveController::toggle(const RecordLayout &layout)
{
    if (isRunning())
        stop();
    else
        start(layout);
}

void LiveController::start(const RecordLayout &layout)
{
    const QString device = ControlBars::selectedDevice(m_bars.cb_ports);
    if (device.isEmpty()) {
        m_prompts.show_message(QMessageBox::Warning, tr("提示"), tr("未找到有效串口"));
        return;
    }
    m_reception.setReconnect(m_bars.chk_reconnect->isChecked());
    m_lostAttempt = 0;
    m_reception.start(device, m_bars.cb_baudrate->currentText().toInt(), layout, MAX_POINTS);
    showGaps();
    m_panels.show(m_reception.data());
    m_drawn = 0;
    m_warned = false;
    m_bars.lbl_fps->setText(tr("📈 绘图帧率: 计算中... | 📥 接收率: 计算中..."));
    m_timer.start();
    m_bars.showReceiving(true);
    // The info line keeps what it said (a file load, the end of an earlier reception)
    // until the first records come.
    showCapture();
    emit started();
    if (session()->captureFailed())
        captureFailed(session()->captureFailure());
}

void LiveController::stop()
{
    if (!isRunning())
        return;
    m_timer.stop();
    QString error;
    m_reception.stop(&error);
    m_bars.showReceiving(false);
    LiveSession *s = session();
    if (s->captureFailed())
        captureFailed(s->captureFailure());
    m_endText = tr("串口采集完毕。总计收集 %1 行数据。").arg(m_reception.data().size());
    m_bars.lbl_info->setText(m_endText);
    m_bars.lbl_hint->setText(s->captureFailed() ? warningText(s->captureFailure()) : QString());
    m_lastShown = true;
    m_lostAttempt = 0;
    showCapture();
    emit stopped();
    showGaps();
    if (!error.isEmpty())
        m_prompts.show_message(QMessageBox::Critical, tr("采集文件错误"), error);
}

void LiveController::receive(const RecordBatch &batch)
{
    // The way every batch of the worker goes: into the capture file, then the count.
    session()->deliver(batch);
    session()->takeArrived();
    showCount();
}

void LiveController::showCount()
{
    m_bars.lbl_info->setText(tr("🟢 正在接收数据... 已接收: %1 帧").arg(session()->received()));
}

void LiveController::showLost()
{
    m_bars.lbl_info->setText(tr("🔌 连接中断，正在重连…（第 %1 次） 已断开 %2 秒，之前已接收: %3 帧")
                                 .arg(m_lostAttempt)
                                 .arg(m_lostFor.elapsed() / 1000)
                                 .arg(session()->received()));
}

void LiveController::showGaps()
{
    QList<qsizetype> after;
    if (session()) {
        for (const keptbeside::Gap &g : session()->gaps())
            after.append(qsizetype(g.afterRecord));
    }
    m_panels.setGaps(after);
}

void LiveController::fail(const QString &message)
{
    stop();
    m_prompts.show_message(QMessageBox::Critical, tr("接收串口错误"), tr("发生错误：\n") + message);
}

void LiveController::refresh()
{
    // The label and the panels change at most 20 times a second, however many reads
    // the port makes.
    if (m_reception.tick() > 0 && m_lostAttempt == 0)
        showCount();
    if (m_lostAttempt > 0)
        showLost();
    double fps = 0, pps = 0;
    if (m_reception.rates(&fps, &pps)) {
        // printf rounds exact halves to even, as the rate label should.
        m_bars.lbl_fps->setText(tr("📈 绘图帧率: %1 FPS | 📥 接收率: %2 包/秒").arg(QString::asprintf("%.1f", fps), QString::asprintf("%.0f", pps)));
        // Once a second: a disk that fills soon is said before it does.
        const QString warning = m_reception.diskWarning(pps);
        if (!warning.isEmpty())
            m_bars.lbl_hint->setText(warning);
        else if (!m_diskWarning.isEmpty() && m_bars.lbl_hint->text() == m_diskWarning)
            m_bars.lbl_hint->clear();
        m_diskWarning = warning;
    }
    LiveSession *s = session();
    if (!m_warned && s->captureFailed())
        captureFailed(s->captureFailure());
    // Nothing new since the last refresh: the panels show it already.
    if (s->newest().size() == 0 || s->received() == m_drawn)
        return;
    m_drawn = s->received();
    m_panels.showNewest(s->newest(), s->received());
}

void LiveController::setSettled()
{
    m_reception.setSettled();
    showCapture();
}

void LiveController::setCaptureDir(const QByteArray &dir)
{
    setCaptureDir(QFile::decodeName(dir), false);
    m_reception.setCaptureDir(dir);
}

void LiveController::setCaptureDir(const QString &dir, bool remember)
{
    m_captureDir = dir;
    m_reception.setCaptureDir(QFile::encodeName(dir));
    m_lastShown = false; // the label shows the new folder now
    if (remember)
        UserSettings::saveCaptureDir(dir);
    showCapture();
}

void LiveController::chooseCaptureDir()
{
    const QString dir = m_prompts.ask_directory(tr("选择采集目录"),
                                                m_captureDir.isEmpty() ? UserSettings::defaultCaptureDir() : m_captureDir);
    if (!dir.isEmpty())
        setCaptureDir(dir, true);
}

void LiveController::showCapture()
{
    QString text;
    const LiveSession *s = session();
    const bool running = isRunning();
    const QString path = s ? s->capturePath() : QString();
    const qint64 inMemory = running ? 0 : recordsOnlyInMemory();
    if (inMemory > 0) {
        // The capture file holds only part of this reception, or none of it: say so, so
        // that nobody takes the file for the whole reception.
        const qint64 inFile = s->received() - inMemory;
        text = inFile > 0 && !path.isEmpty()
            ? tr("⚠ 采集文件 %1 只有前 %2 条记录，另有 %3 条只在内存中：关闭窗口前请导出或保存").arg(path).arg(inFile).arg(inMemory)
            : tr("⚠ 本次接收的 %1 条记录只在内存中，没有写入文件：关闭窗口前请导出或保存").arg(inMemory);
    } else if (!path.isEmpty() && (running || m_lastShown)) {
        text = (running ? tr("💾 正在采集到: %1") : tr("💾 采集文件: %1")).arg(path);
        if (!running && !QFileInfo::exists(path))
            text += tr("（已被其他程序删除或移走）");
    } else if (s && running) {
        text = tr("💾 本次接收未写入采集文件（数据保存在内存中）");
    } else if (m_captureDir.isEmpty()) {
        text = tr("💾 不保存采集文件");
    } else {
        text = tr("💾 采集目录: %1").arg(m_captureDir);
    }
    m_bars.lbl_capture->setText(portfailure::elided(text));
    m_bars.lbl_capture->setToolTip(text);
}

QString LiveController::warningText(const QString &why)
{
    return tr("⚠ 采集文件无法写入（%1）。接收继续，之后的数据保存在内存中，停止后仍可导出。").arg(why);
}

void LiveController::captureFailed(const QString &why)
{
    if (m_warned)
        return;
    m_warned = true;
    m_bars.lbl_hint->setText(warningText(why));
    // Told once, and not from inside the refresh tick: the box runs an event loop.
    QTimer::singleShot(0, this, [this, why] { m_prompts.show_message(QMessageBox::Warning, tr("采集文件"), warningText(why)); });
}

bool LiveController::settleUnsaved(ExportController &exports, const QString &action, const std::function<void()> &resume)
{
    const qint64 inMemory = recordsOnlyInMemory();
    if (inMemory <= 0)
        return true;
    if (exports.isExporting()) {
        // A save on its way goes on; the action follows it when asked for again.
        m_prompts.show_message(QMessageBox::Information, tr("提示"), tr("正在导出或保存，请等它完成。"));
        return false;
    }
    const QMessageBox::StandardButton answer = m_prompts.ask_save_discard(
        tr("记录尚未保存"),
        //: %2 is what the user asked for (关闭窗口, 开始新的接收, 打开其他文件).
        tr("本次接收有 %1 条记录只在内存中，没有写入任何文件；%2后它们就丢失了。\n\n"
           "保存：把本次接收的全部记录存为数据文件 (.dat)，然后%2。\n放弃：不保存，%2。")
            .arg(inMemory)
            .arg(action));
    if (answer == QMessageBox::Discard) {
        setSettled();
        return true;
    }
    if (answer == QMessageBox::Save) {
        const QString path = exports.askSavePath();
        if (path.isEmpty())
            return false; // nothing changes, the reception goes on
        // Every record of the reception is in the dataset once it has stopped.
        stop();
        exports.saveAll(path, [this, resume] {
            setSettled();
            resume();
        });
    }
    return false;
}

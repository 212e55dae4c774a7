/*
 * Runs one GPS simulator worker at a time and keeps the control bars in step with it. toggle()
 * stops a running worker, or else checks the chosen port, starts a worker on it and announces
 * that. stop() waits for the worker to end before it announces the change. A failure comes back
 * through the worker's error signal to fail(), which stops the run first and then tells the user.
 */
#include "app/simcontroller.h"

#include "app/controlbars.h"
#include "acquisition/portfailure.h"
#include "app/userprompts.h"

#include <QComboBox>
#include <QPushButton>

SimController::SimController(ControlBars &bars, UserPrompts &prompts, QObject *parent)
    : QObject(parent), m_bars(bars), m_prompts(prompts)
{
    m_bars.showSimulating(false);
}

SimController::~SimController()
{
    shutdown();
}

void SimController::shutdown()
{
    stop();
    if (m_thread) {
        m_thread->stop();
        m_thread->wait();
    }
}

void SimController::toggle(const QString &receivingOn)
{
    if (m_running) {
        stop();
        return;
    }
    const QString device = ControlBars::selectedDevice(m_bars.cb_sim_ports);
    if (device.isEmpty()) {
        m_prompts.show_message(QMessageBox::Warning, tr("提示"), tr("未找到有效的输出串口"));
        return;
    }
    if (!receivingOn.isEmpty() && device == receivingOn
        && !m_prompts.ask_yes_no(tr("警告"), tr("模拟输出端口与当前接收端口相同，可能会导致端口冲突。确定要继续吗？")))
        return;
    m_thread = std::make_unique<GPSSimulatorThread>(device, m_bars.cb_sim_baudrate->currentText().toInt());
    const quint64 generation = ++m_generation;
    connect(m_thread.get(), &GPSSimulatorThread::error_occurred, this, [this, generation, device](const QString &message) {
        // A report from an earlier worker can arrive after toggle() has started the next one. Its
        // captured number is then lower, say 1 against 2, and the message is shown without
        // stopping the current run.
        if (generation == m_generation)
            fail(portfailure::text(device, message));
        else
            m_prompts.show_message(QMessageBox::Critical, tr("输出串口错误"), tr("模拟器串口发生错误：\n%1").arg(portfailure::text(device, message)));
    });
    m_thread->start();
    m_running = true;
    m_bars.showSimulating(true);
    emit runningChanged(true);
}

void SimController::stop()
{
    if (!m_running)
        return;
    m_thread->stop();
    m_thread->wait();
    m_running = false;
    m_bars.showSimulating(false);
    emit runningChanged(false);
}

void SimController::fail(const QString &message)
{
    stop();
    m_prompts.show_message(QMessageBox::Critical, tr("输出串口错误"), tr("模拟器串口发生错误：\n%1").arg(message));
}

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
    <context>
        <name>acquisition</name>
        <message>
            <source>
提示：当前用户没有访问串口的权限，可能不在 dialout 组中（sudo adduser $USER dialout，然后重新登录）。</source>
            <translation>
Hint: this user may not access serial ports; it is probably not in the dialout group (sudo adduser $USER dialout, then log in again).</translation>
        </message>
        <message>
            <source>
提示：另一个程序正在使用该串口，请先关闭它。</source>
            <translation>
Hint: another program is using this port; close it first.</translation>
        </message>
        <message>
            <source>
提示：请确认网络串口服务器（如 ser2net）正在运行，地址和端口无误，且防火墙允许连接。</source>
            <translation>
Hint: check that the serial device server (ser2net, for example) is running, that the address and port are right, and that no firewall blocks the connection.</translation>
        </message>
        <message>
            <source>设备已断开或已被关闭（%1）</source>
            <translation>the device was unplugged or closed (%1)</translation>
        </message>
        <message>
            <source>不是有效的网络地址，应为 tcp://主机:端口（如 tcp://192.168.1.50:4001 或 tcp://[::1]:4001）</source>
            <translation>not a valid network address; use tcp://HOST:PORT (tcp://192.168.1.50:4001 or tcp://[::1]:4001, for example)</translation>
        </message>
        <message>
            <source>网络连接已断开（%1）</source>
            <translation>the network connection was lost (%1)</translation>
        </message>
    </context>
    <context>
        <name>exports</name>
        <message>
            <source>数据文件在导出期间被其他程序截断</source>
            <translation>another program cut the data file short during the export</translation>
        </message>
        <message>
            <source>HDF5 写入失败</source>
            <translation>HDF5 could not write the file</translation>
        </message>
        <message>
            <source>MAT 文件无法创建</source>
            <translation>the MAT file could not be created</translation>
        </message>
        <message>
            <source>MAT 变量无法创建</source>
            <translation>a MAT variable could not be created</translation>
        </message>
        <message>
            <source>MAT 文件写入失败</source>
            <translation>the MAT file could not be written</translation>
        </message>
        <message>
            <source>MAT 文件写入不完整</source>
            <translation>the MAT file was not written completely</translation>
        </message>
        <message>
            <source>没有带定位的记录（经纬度都不为 0），不写轨迹。</source>
            <translation>no record has a position (latitude and longitude both non-zero); no track written.</translation>
        </message>
    </context>
    <context>
        <name>records</name>
        <message>
            <source>%1: 采集文件被其他程序删除或移走</source>
            <translation>%1: another program deleted or moved the capture file</translation>
        </message>
        <message>
            <source>%1: 采集文件被其他程序改动（%2 字节，应为 %3 字节）</source>
            <translation>%1: another program changed the capture file (%2 bytes where there should be %3)</translation>
        </message>
        <message>
            <source>%1: 采集文件被其他程序截断，%2 条记录丢失</source>
            <translation>%1: another program cut the capture file short; %2 records were lost</translation>
        </message>
        <message>
            <source>%1: %2 条记录未能取出（%3）</source>
            <translation>%1: %2 records could not be taken out (%3)</translation>
        </message>
        <message>
            <source>采集</source>
            <translation>the capture</translation>
        </message>
        <message>
            <source>没有程序在读取（%1）</source>
            <translation>no program is reading (%1)</translation>
        </message>
    </context>
</TS>

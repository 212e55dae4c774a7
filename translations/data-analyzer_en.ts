<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ChannelController</name>
    <message>
        <source>通道文件</source>
        <translation>Channel file</translation>
    </message>
    <message>
        <source>通道文件未读取：%1</source>
        <translation>Channel file not read: %1</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>请先打开数据文件或开始接收：通道属于记录的版本和模式。</source>
        <translation>Open a data file or start receiving first: channels belong to the version and mode of the records.</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>通道设置已应用，但未能保存在记录旁：%1</source>
        <translation>Channel settings applied, but they could not be saved next to the recording: %1</translation>
    </message>
</context>
<context>
    <name>ChannelEditor</name>
    <message>
        <source>⚙ 通道</source>
        <translation>⚙ Channels</translation>
    </message>
    <message>
        <source>字段：显示名称、单位与标定（数值 = 原始值 × 比例 + 偏移）</source>
        <translation>Fields: display name, unit and calibration (value = raw value × scale + offset)</translation>
    </message>
    <message>
        <source>字段</source>
        <translation>Field</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>比例</source>
        <translation>Scale</translation>
    </message>
    <message>
        <source>偏移</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>派生通道：表达式可用字段名（已标定）和前面的派生通道，如 sqrt(adc1^2+adc2^2+adc3^2)</source>
        <translation>Derived channels: an expression can use field names (calibrated) and the derived channels above it, e.g. sqrt(adc1^2+adc2^2+adc3^2)</translation>
    </message>
    <message>
        <source>表达式</source>
        <translation>Expression</translation>
    </message>
    <message>
        <source>颜色</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>＋ 添加通道</source>
        <translation>+ Add channel</translation>
    </message>
    <message>
        <source>－ 删除所选</source>
        <translation>− Remove selected</translation>
    </message>
    <message>
        <source>%1：比例和偏移须为有限的数</source>
        <translation>%1: scale and offset must be finite numbers</translation>
    </message>
    <message>
        <source>%1：颜色 %2 无效（例如 #FF8C00）</source>
        <translation>%1: color %2 is not valid (e.g. #FF8C00)</translation>
    </message>
    <message>
        <source>✓ 通道设置有效</source>
        <translation>✓ Channel settings are valid</translation>
    </message>
</context>
<context>
    <name>ControlBars</name>
    <message>
        <source>请加载文件或打开串口接收数据...</source>
        <translation>Load a file or open a serial port to receive data...</translation>
    </message>
    <message>
        <source>📈 绘图帧率: -- FPS | 📥 接收率: -- 包/秒</source>
        <translation>📈 Plot rate: -- FPS | 📥 Receive rate: -- packets/s</translation>
    </message>
    <message>
        <source>串口设备（如 /dev/ttyUSB0），或网络串口服务器（如 ser2net）的地址：tcp://主机:端口</source>
        <translation>Serial device (e.g. /dev/ttyUSB0), or the address of a network serial server (e.g. ser2net): tcp://host:port</translation>
    </message>
    <message>
        <source>串口的波特率。网络串口 (tcp://) 不传送波特率：它是网络串口服务器一侧设置的值，请在那里设成与设备相同。</source>
        <translation>Baud rate of the serial port. A network serial port (tcp://) does not pass the baud rate on: it is set on the network serial server, so set it there to match the device.</translation>
    </message>
    <message>
        <source>版本:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>V2 (带GPS与海拔)</source>
        <translation>V2 (GPS and altitude)</translation>
    </message>
    <message>
        <source>模式:</source>
        <translation>Mode:</translation>
    </message>
    <message>
        <source>原始数据 (Raw)</source>
        <translation>Raw</translation>
    </message>
    <message>
        <source>校正数据 (Corr)</source>
        <translation>Corrected</translation>
    </message>
    <message>
        <source>📂 打开文件</source>
        <translation>📂 Open file</translation>
    </message>
    <message>
        <source>最近打开的文件</source>
        <translation>Recent files</translation>
    </message>
    <message>
        <source>💾 导出CSV</source>
        <translation>💾 Export CSV</translation>
    </message>
    <message>
        <source>导出部分记录</source>
        <translation>More export options</translation>
    </message>
    <message>
        <source>🔍 鼠标框选放大</source>
        <translation>🔍 Box zoom</translation>
    </message>
    <message>
        <source>⟲ 复位视图</source>
        <translation>⟲ Reset view</translation>
    </message>
    <message>
        <source>⏩ 跟随最新</source>
        <translation>⏩ Follow newest</translation>
    </message>
    <message>
        <source>接收时：显示最新的数据。拖动或缩放图表可回看本次接收的全部数据。</source>
        <translation>While receiving: show the newest data. Drag or zoom the plot to look back over everything received so far.</translation>
    </message>
    <message>
        <source>🌐 语言 / Language</source>
        <translation>🌐 Language / 语言</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>中文 (Chinese)</translation>
    </message>
    <message>
        <source>🔌 接收串口:</source>
        <translation>🔌 Receiving port:</translation>
    </message>
    <message>
        <source>🔄 刷新端口</source>
        <translation>🔄 Refresh ports</translation>
    </message>
    <message>
        <source>🔁 断线重连</source>
        <translation>🔁 Auto-reconnect</translation>
    </message>
    <message>
        <source>串口拔出或网络桥重启后自动重新连接，记录继续写入同一个采集文件；中断处记在 记录名.dat.events.json</source>
        <translation>Reconnect automatically when the serial port is unplugged or the network bridge restarts; records keep going into the same capture file, and the gaps are noted in recording.dat.events.json</translation>
    </message>
    <message>
        <source>波特率:</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>采集文件保存位置</source>
        <translation>Capture file location</translation>
    </message>
    <message>
        <source>📡 输出串口:</source>
        <translation>📡 Output port:</translation>
    </message>
    <message>
        <source>🔄 按所选版本/模式重新读取</source>
        <translation>🔄 Reread with selected version/mode</translation>
    </message>
    <message>
        <source>⏳ 细节加载中 %p%</source>
        <translation>⏳ Loading detail %p%</translation>
    </message>
    <message>
        <source>✖ 取消</source>
        <translation>✖ Cancel</translation>
    </message>
    <message>
        <source>停止加载细节（保留预览）</source>
        <translation>Stop loading detail (keep the preview)</translation>
    </message>
    <message>
        <source>💾 导出中 %p%</source>
        <translation>💾 Exporting %p%</translation>
    </message>
    <message>
        <source>✖ 取消导出</source>
        <translation>✖ Cancel export</translation>
    </message>
    <message>
        <source>X轴:</source>
        <translation>X axis:</translation>
    </message>
    <message>
        <source>索引</source>
        <translation>Index</translation>
    </message>
    <message>
        <source>GPS 时间</source>
        <translation>GPS time</translation>
    </message>
    <message>
        <source>⚙ 通道</source>
        <translation>⚙ Channels</translation>
    </message>
    <message>
        <source>字段的名称、单位、标定和派生通道</source>
        <translation>Names, units and calibration of the fields, and derived channels</translation>
    </message>
    <message>
        <source>🔍 事件</source>
        <translation>🔍 Events</translation>
    </message>
    <message>
        <source>找出条件成立的每一段记录（F3 / Shift+F3：下一个 / 上一个）</source>
        <translation>Find every run of records where a condition holds (F3 / Shift+F3: next / previous)</translation>
    </message>
    <message>
        <source>📏 A/B 光标</source>
        <translation>📏 A/B cursors</translation>
    </message>
    <message>
        <source>📈 波形图 (Plot)</source>
        <translation>📈 Waveform</translation>
    </message>
    <message>
        <source>🗺 底图…</source>
        <translation>🗺 Base map…</translation>
    </message>
    <message>
        <source>轨迹下的底图: 本机的 MBTiles 文件或 XYZ 瓦片文件夹 (不联网)</source>
        <translation>Base map under the track: a local MBTiles file or XYZ tile folder (offline)</translation>
    </message>
    <message>
        <source>🗂 MBTiles 文件…</source>
        <translation>🗂 MBTiles file…</translation>
    </message>
    <message>
        <source>📁 瓦片文件夹 (XYZ)…</source>
        <translation>📁 Tile folder (XYZ)…</translation>
    </message>
    <message>
        <source>🚫 不用底图</source>
        <translation>🚫 No base map</translation>
    </message>
    <message>
        <source>轨迹按通道着色: 每个像素上记录的平均值 (viridis)</source>
        <translation>Color the track by a channel: mean of the records on each pixel (viridis)</translation>
    </message>
    <message>
        <source>🎨 着色:</source>
        <translation>🎨 Color by:</translation>
    </message>
    <message>
        <source>🗺️ 轨迹与海拔 (Trajectory)</source>
        <translation>🗺️ Track and altitude</translation>
    </message>
    <message>
        <source>🔢 数据表 (Table)</source>
        <translation>🔢 Table</translation>
    </message>
    <message>
        <source>⏹ 关闭串口停止接收</source>
        <translation>⏹ Close port and stop receiving</translation>
    </message>
    <message>
        <source>▶ 打开接收串口</source>
        <translation>▶ Open receiving port</translation>
    </message>
    <message>
        <source>⏹ 关闭GPS动态模拟</source>
        <translation>⏹ Stop GPS simulation</translation>
    </message>
    <message>
        <source>🛰 开启GPS动态模拟 (10Hz)</source>
        <translation>🛰 Start GPS simulation (10 Hz)</translation>
    </message>
</context>
<context>
    <name>CursorController</name>
    <message>
        <source>海拔</source>
        <translation>Altitude</translation>
    </message>
</context>
<context>
    <name>DataAnalyzerUI</name>
    <message>
        <source>找不到底图: %1</source>
        <translation>Base map not found: %1</translation>
    </message>
    <message>
        <source>%1 不是 MBTiles 文件 (含 tiles 表的 SQLite 数据库)</source>
        <translation>%1 is not an MBTiles file (an SQLite database with a tiles table)</translation>
    </message>
    <message>
        <source>%1 中没有瓦片 (MBTiles 的 tiles 表为空, 或文件夹中没有 {z}/{x}/{y}.png|jpg)</source>
        <translation>%1 has no tiles (the MBTiles tiles table is empty, or the folder has no {z}/{x}/{y}.png|jpg)</translation>
    </message>
    <message>
        <source>无底图: 经度对纬度</source>
        <translation>No base map: longitude vs latitude</translation>
    </message>
    <message>
        <source>底图</source>
        <translation>Base map</translation>
    </message>
    <message>
        <source>🗺 %1 (层级 %2–%3, Web Mercator)</source>
        <translation>🗺 %1 (zoom levels %2–%3, Web Mercator)</translation>
    </message>
    <message>
        <source>选择瓦片文件夹 ({z}/{x}/{y}.png)</source>
        <translation>Choose tile folder ({z}/{x}/{y}.png)</translation>
    </message>
    <message>
        <source>无 (蓝线)</source>
        <translation>None (blue line)</translation>
    </message>
    <message>
        <source>🚀 高性能数据分析工具 (含经纬度地图与海拔曲线)</source>
        <translation>🚀 Data Analyzer (with position map and altitude plot)</translation>
    </message>
    <message>
        <source>ℹ 没有事件：先在「🔍 事件」中搜索。</source>
        <translation>ℹ No events: search in “🔍 Events” first.</translation>
    </message>
    <message>
        <source>ℹ 这是第一个事件。</source>
        <translation>ℹ This is the first event.</translation>
    </message>
    <message>
        <source>ℹ 这是最后一个事件。</source>
        <translation>ℹ This is the last event.</translation>
    </message>
    <message>
        <source>🌐 下次启动时界面将使用%1。</source>
        <translation>🌐 The window will use %1 from its next start.</translation>
    </message>
    <message>
        <source>📊 频谱 (Spectrum)</source>
        <translation>📊 Spectrum</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>请先关闭串口后再加载文件。</source>
        <translation>Close the serial port before loading a file.</translation>
    </message>
    <message>
        <source>%1 不是普通文件（设备或管道不能作为数据文件读取）</source>
        <translation>%1 is not a regular file (a device or pipe cannot be read as a data file)</translation>
    </message>
    <message>
        <source>解析错误</source>
        <translation>Cannot read file</translation>
    </message>
    <message>
        <source>
无法打开这个数据文件，显示的记录保持不变。</source>
        <translation>
This data file cannot be opened; the records shown stay as they are.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>%1 中没有完整的记录（%2 字节，一条 %3 记录 %4 字节）。</source>
        <translation>%1 holds no complete record (%2 bytes; one %3 record is %4 bytes).</translation>
    </message>
    <message>
        <source>打开其他文件</source>
        <extracomment>Fills %2 of the unsaved-records question: what happens once the user answers.</extracomment>
        <translation>another file opens</translation>
    </message>
    <message>
        <source>文件加载成功 | %1 行 | 版本: %2</source>
        <translation>File loaded | %1 records | Version: %2</translation>
    </message>
    <message>
        <source>ℹ 显示的记录按 %1 读取，所选版本/模式用于下一个文件。</source>
        <translation>ℹ The records shown were read as %1; the selected version/mode applies to the next file.</translation>
    </message>
    <message>
        <source>开始新的接收</source>
        <extracomment>Fills %2 of the unsaved-records question: what happens once the user answers.</extracomment>
        <translation>a new reception starts</translation>
    </message>
    <message>
        <source>关闭窗口</source>
        <extracomment>Fills %2 of the unsaved-records question: what happens once the user answers.</extracomment>
        <translation>the window closes</translation>
    </message>
    <message>
        <source>⚠ 间断记录无法读取：%1</source>
        <translation>⚠ The gaps kept beside this recording do not read: %1</translation>
    </message>
</context>
<context>
    <name>Dataset</name>
    <message>
        <source>⚠ 通道未应用：</source>
        <translation>⚠ Channels not applied: </translation>
    </message>
    <message>
        <source>⚠ 多数记录不以 FF FF FF FF 开头：版本或模式可能选错了，或者这不是数据文件。</source>
        <translation>⚠ Most records do not start with FF FF FF FF: the version or mode may be wrong, or this is not a data file.</translation>
    </message>
    <message>
        <source>%1 条记录加上通道需要 %2 GiB 内存，超过上限 %3 GiB（本机内存的一半）。datatool stats / csv 可逐段计算。</source>
        <translation>%1 records with channels need %2 GiB of memory, more than the limit of %3 GiB (half of this machine&apos;s memory). datatool stats / csv can compute them piece by piece.</translation>
    </message>
    <message>
        <source>⚠ 文件在打开后被其他程序截断（打开时 %1 字节，现在 %2 字节）。截断部分的记录显示为 0，请重新打开文件。</source>
        <translation>⚠ Another program truncated the file after it was opened (%1 bytes then, %2 bytes now). Records in the cut-off part show as 0; reopen the file.</translation>
    </message>
</context>
<context>
    <name>EventDialog</name>
    <message>
        <source>🔍 事件</source>
        <translation>🔍 Events</translation>
    </message>
    <message>
        <source>例如 adc1 &gt; 4000 或 abs(adc2 - adc3) &gt; 500 &amp;&amp; gps_altitude &gt; 40</source>
        <translation>e.g. “adc1 &gt; 4000” or “abs(adc2 - adc3) &gt; 500 &amp;&amp; gps_altitude &gt; 40”</translation>
    </message>
    <message>
        <source>条件:</source>
        <translation>Condition:</translation>
    </message>
    <message>
        <source>高于</source>
        <translation>Above</translation>
    </message>
    <message>
        <source>低于</source>
        <translation>Below</translation>
    </message>
    <message>
        <source>↑ 填入条件</source>
        <translation>↑ Use as condition</translation>
    </message>
    <message>
        <source>快速:</source>
        <translation>Quick:</translation>
    </message>
    <message numerus="yes">
        <source> 条</source>
        <translation>
            <numerusform> record</numerusform>
            <numerusform> records</numerusform>
        </translation>
    </message>
    <message>
        <source>全部记录</source>
        <translation>All records</translation>
    </message>
    <message>
        <source>可见范围</source>
        <translation>Visible range</translation>
    </message>
    <message>
        <source>最短:</source>
        <translation>Min length:</translation>
    </message>
    <message>
        <source>范围:</source>
        <translation>Range:</translation>
    </message>
    <message>
        <source>⏸ 触发时停止跟随</source>
        <translation>⏸ Stop following on trigger</translation>
    </message>
    <message>
        <source>接收时：条件在新记录上成立时停止跟随，显示事件及之前的记录；接收继续</source>
        <translation>While receiving: stop following when the condition holds on a new record, and show the event and the records before it; reception goes on</translation>
    </message>
    <message>
        <source>🔍 搜索</source>
        <translation>🔍 Search</translation>
    </message>
    <message>
        <source>✖ 取消</source>
        <translation>✖ Cancel</translation>
    </message>
    <message>
        <source>书签文字（放在 A 光标处，没有光标时放在视图中间）</source>
        <translation>Bookmark text (at cursor A, or mid-view without cursors)</translation>
    </message>
    <message>
        <source>🔖 添加书签</source>
        <translation>🔖 Add bookmark</translation>
    </message>
    <message>
        <source>💾 保存到记录旁</source>
        <translation>💾 Save next to recording</translation>
    </message>
    <message>
        <source>事件、书签和条件保存为 记录名.dat.events.json，打开记录时读取</source>
        <translation>Events, bookmarks and the condition are saved as recording.dat.events.json and read back when the recording is opened</translation>
    </message>
    <message>
        <source>📤 导出…</source>
        <translation>📤 Export…</translation>
    </message>
    <message>
        <source>列出的事件和书签：CSV，或起点处的 GPX 航点、KML 地标、GeoJSON 点</source>
        <translation>Listed events and bookmarks: CSV, or GPX waypoints, KML placemarks or GeoJSON points at their start</translation>
    </message>
    <message>
        <source>单击事件在图中显示；在主窗口按 F3 / Shift+F3 转到下一个 / 上一个。</source>
        <translation>Click an event to show it in the plot; in the main window, F3 / Shift+F3 goes to the next / previous one.</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>✗ 这些记录还没有文件：接收结束后再保存。</source>
        <translation>✗ These records have no file yet: save them after the reception ends.</translation>
    </message>
    <message>
        <source>✗ 未能保存 %1：%2</source>
        <translation>✗ Could not save %1: %2</translation>
    </message>
    <message>
        <source>没有可导出的事件或书签。</source>
        <translation>No events or bookmarks to export.</translation>
    </message>
    <message>
        <source>事件 %1：%2</source>
        <translation>Event %1: %2</translation>
    </message>
    <message>
        <source>✗ 未能导出 %1：%2</source>
        <translation>✗ Could not export %1: %2</translation>
    </message>
    <message numerus="yes">
        <source>已导出 %1 条到 %2</source>
        <translation>
            <numerusform>Exported %1 entry to %2</numerusform>
            <numerusform>Exported %1 entries to %2</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>（%1 条没有定位，未写入）</source>
        <translation>
            <numerusform> (%1 without a position, not written)</numerusform>
            <numerusform> (%1 without a position, not written)</numerusform>
        </translation>
    </message>
    <message>
        <source>✗ %1 未读取：不是保存的事件，或记录不相符。</source>
        <translation>✗ %1 not read: it holds no saved events, or they do not match these records.</translation>
    </message>
    <message>
        <source>条件为真（非零）的连续记录是一个事件。</source>
        <translation>A run of consecutive records where the condition is true (non-zero) is an event.</translation>
    </message>
    <message>
        <source>✓ 条件可用</source>
        <translation>✓ Condition is valid</translation>
    </message>
    <message>
        <source>可见范围内没有记录。</source>
        <translation>No records in the visible range.</translation>
    </message>
    <message>
        <source>搜索中…</source>
        <translation>Searching…</translation>
    </message>
    <message numerus="yes">
        <source>找到 %1 个事件</source>
        <translation>
            <numerusform>Found %1 event</numerusform>
            <numerusform>Found %1 events</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>找到 %1 个事件（接收中，继续对新记录搜索）</source>
        <translation>
            <numerusform>Found %1 event (receiving; new records are searched as they arrive)</numerusform>
            <numerusform>Found %1 events (receiving; new records are searched as they arrive)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 个事件</source>
        <translation>
            <numerusform>%1 event</numerusform>
            <numerusform>%1 events</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 个书签</source>
        <translation>
            <numerusform>%1 bookmark</numerusform>
            <numerusform>%1 bookmarks</numerusform>
        </translation>
    </message>
    <message>
        <source>已保存 %1、%2到 %3</source>
        <translation>Saved %1 and %2 to %3</translation>
    </message>
    <message>
        <source>已读取记录旁保存的 %1、%2</source>
        <translation>Read %1 and %2 saved next to the recording</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>不能写入正在读取的记录文件本身：%1
请另选文件名。</source>
        <translation>%1 is the recording being read, which cannot be written over.
Choose another name.</translation>
    </message>
</context>
<context>
    <name>EventModel</name>
    <message>
        <source>起</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>止</source>
        <translation>End</translation>
    </message>
    <message>
        <source>条数</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>起始时间</source>
        <translation>Start time</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>极值</source>
        <translation>Peak</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Note</translation>
    </message>
</context>
<context>
    <name>ExportController</name>
    <message>
        <source>没有可导出的数据：请先打开文件，或完成一次收到数据的接收。</source>
        <translation>Nothing to export: open a file first, or finish a reception that received data.</translation>
    </message>
    <message>
        <source>没有可导出的位置：所选记录中没有一条带定位（经纬度都不为 0），因此不写轨迹文件。</source>
        <translation>No positions to export: none of the selected records has a fix (longitude and latitude both non-zero), so no track file is written.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>可见范围内没有记录。</source>
        <translation>No records in the visible range.</translation>
    </message>
    <message>
        <source>没有记录。</source>
        <translation>No records.</translation>
    </message>
    <message>
        <source>导出全部记录…</source>
        <translation>Export all records…</translation>
    </message>
    <message>
        <source>导出可见范围…</source>
        <translation>Export visible range…</translation>
    </message>
    <message>
        <source>导出 A–B 之间…</source>
        <translation>Export A–B range…</translation>
    </message>
    <message>
        <source>🗺 导出轨迹 (GPX/KML/GeoJSON)</source>
        <translation>🗺 Export track (GPX/KML/GeoJSON)</translation>
    </message>
    <message>
        <source>📦 导出数据 (NPY/HDF5/MAT/netCDF)</source>
        <translation>📦 Export data (NPY/HDF5/MAT/netCDF)</translation>
    </message>
    <message>
        <source>全部记录…</source>
        <translation>All records…</translation>
    </message>
    <message>
        <source>可见范围…</source>
        <translation>Visible range…</translation>
    </message>
    <message>
        <source>A–B 之间…</source>
        <translation>A–B range…</translation>
    </message>
    <message>
        <source>正在导出，请等它完成或取消。</source>
        <translation>An export is running; wait for it to finish or cancel it.</translation>
    </message>
    <message>
        <source>V1 记录没有经纬度，不能导出轨迹。</source>
        <translation>V1 records have no longitude or latitude, so no track can be exported.</translation>
    </message>
    <message>
        <source>请选择 .gpx、.kml 或 .geojson 文件。</source>
        <translation>Choose a .gpx, .kml or .geojson file.</translation>
    </message>
    <message>
        <source>请选择 .npy、.h5、.mat 或 .nc 文件。</source>
        <translation>Choose a .npy, .h5, .mat or .nc file.</translation>
    </message>
    <message>
        <source>已保存</source>
        <translation>Saved</translation>
    </message>
    <message numerus="yes">
        <source>%1 条记录 → %2</source>
        <translation>
            <numerusform>%1 record → %2</numerusform>
            <numerusform>%1 records → %2</numerusform>
        </translation>
    </message>
    <message>
        <source>导出成功</source>
        <translation>Export complete</translation>
    </message>
    <message>
        <source>保存图像失败</source>
        <translation>Could not save image</translation>
    </message>
    <message>
        <source>导出已取消，%1 保持原样。</source>
        <translation>Export cancelled; %1 is unchanged.</translation>
    </message>
    <message>
        <source>导出失败</source>
        <translation>Export failed</translation>
    </message>
    <message>
        <source>%1: %2
无法写完导出文件，该路径原有的文件保持原样。</source>
        <translation>%1: %2
The export file could not be written completely; any file already at that path is unchanged.</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>🖼 保存图像 (PNG/SVG/PDF)…</source>
        <translation>🖼 Save image (PNG/SVG/PDF)…</translation>
    </message>
    <message>
        <source>不能写入正在读取的记录文件本身：%1
请另选文件名。</source>
        <translation>%1 is the recording being read, which cannot be written over.
Choose another name.</translation>
    </message>
</context>
<context>
    <name>ExportJob</name>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>数据文件在导出期间被其他程序截断：%1</source>
        <translation>Another program truncated the data file during the export: %1</translation>
    </message>
</context>
<context>
    <name>LiveController</name>
    <message>
        <source>选择采集目录…</source>
        <translation>Choose capture folder…</translation>
    </message>
    <message>
        <source>恢复默认目录</source>
        <translation>Restore default folder</translation>
    </message>
    <message>
        <source>不保存采集文件</source>
        <translation>Don&apos;t save capture files</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>未找到有效串口</source>
        <translation>No usable serial port found</translation>
    </message>
    <message>
        <source>📈 绘图帧率: 计算中... | 📥 接收率: 计算中...</source>
        <translation>📈 Plot rate: calculating... | 📥 Receive rate: calculating...</translation>
    </message>
    <message>
        <source>串口采集完毕。总计收集 %1 行数据。</source>
        <translation>Serial capture finished. %1 records received in total.</translation>
    </message>
    <message>
        <source>采集文件错误</source>
        <translation>Capture file error</translation>
    </message>
    <message>
        <source>🟢 正在接收数据... 已接收: %1 帧</source>
        <translation>🟢 Receiving data... Received: %1 records</translation>
    </message>
    <message>
        <source>🔌 连接中断，正在重连…（第 %1 次） 已断开 %2 秒，之前已接收: %3 帧</source>
        <translation>🔌 Connection lost, reconnecting… (attempt %1) Disconnected for %2 s; received before: %3 records</translation>
    </message>
    <message>
        <source>接收串口错误</source>
        <translation>Receiving port error</translation>
    </message>
    <message>
        <source>发生错误：
</source>
        <translation>An error occurred:
</translation>
    </message>
    <message>
        <source>📈 绘图帧率: %1 FPS | 📥 接收率: %2 包/秒</source>
        <translation>📈 Plot rate: %1 FPS | 📥 Receive rate: %2 packets/s</translation>
    </message>
    <message>
        <source>选择采集目录</source>
        <translation>Choose capture folder</translation>
    </message>
    <message>
        <source>⚠ 采集文件 %1 只有前 %2 条记录，另有 %3 条只在内存中：关闭窗口前请导出或保存</source>
        <translation>⚠ Capture file %1 holds only the first %2 records; %3 more are only in memory: export or save them before closing the window</translation>
    </message>
    <message>
        <source>⚠ 本次接收的 %1 条记录只在内存中，没有写入文件：关闭窗口前请导出或保存</source>
        <translation>⚠ The %1 records of this reception are only in memory, not in any file: export or save them before closing the window</translation>
    </message>
    <message>
        <source>💾 正在采集到: %1</source>
        <translation>💾 Capturing to: %1</translation>
    </message>
    <message>
        <source>💾 采集文件: %1</source>
        <translation>💾 Capture file: %1</translation>
    </message>
    <message>
        <source>（已被其他程序删除或移走）</source>
        <translation> (deleted or moved by another program)</translation>
    </message>
    <message>
        <source>💾 本次接收未写入采集文件（数据保存在内存中）</source>
        <translation>💾 This reception is not written to a capture file (data kept in memory)</translation>
    </message>
    <message>
        <source>💾 不保存采集文件</source>
        <translation>💾 Capture files are not saved</translation>
    </message>
    <message>
        <source>💾 采集目录: %1</source>
        <translation>💾 Capture folder: %1</translation>
    </message>
    <message>
        <source>⚠ 采集文件无法写入（%1）。接收继续，之后的数据保存在内存中，停止后仍可导出。</source>
        <translation>⚠ Cannot write the capture file (%1). Reception goes on; the data that follows is kept in memory and can still be exported after stopping.</translation>
    </message>
    <message>
        <source>采集文件</source>
        <translation>Capture file</translation>
    </message>
    <message>
        <source>正在导出或保存，请等它完成。</source>
        <translation>An export or save is in progress; wait for it to finish.</translation>
    </message>
    <message>
        <source>记录尚未保存</source>
        <translation>Records not saved</translation>
    </message>
    <message>
        <source>本次接收有 %1 条记录只在内存中，没有写入任何文件；%2后它们就丢失了。

保存：把本次接收的全部记录存为数据文件 (.dat)，然后%2。
放弃：不保存，%2。</source>
        <extracomment>%2 is what the user asked for (关闭窗口, 开始新的接收, 打开其他文件).</extracomment>
        <translation>%1 records of this reception are only in memory; no file holds them. They are lost once %2.

Save: write every record of this reception to a data file (.dat); then %2.
Discard: nothing is saved, and %2.</translation>
    </message>
</context>
<context>
    <name>LiveSession</name>
    <message>
        <source>间断记录未能保存：%1</source>
        <translation>The gaps could not be kept: %1</translation>
    </message>
    <message>
        <source>⚠ 收到 %1 字节无法按 %2 格式分帧的数据（另一设备或格式？），未作为记录保存</source>
        <translation>⚠ %1 bytes did not frame as %2 records (another device or layout?); they were not kept as records</translation>
    </message>
</context>
<context>
    <name>PanelSet</name>
    <message>
        <source>🗺️ 实时轨迹 (经度 vs 纬度)</source>
        <translation>🗺️ Track (longitude vs latitude)</translation>
    </message>
    <message>
        <source>Longitude (经度)</source>
        <translation>Longitude</translation>
    </message>
    <message>
        <source>Latitude (纬度)</source>
        <translation>Latitude</translation>
    </message>
    <message>
        <source>⛰️ 海拔高度 (Altitude)</source>
        <translation>⛰️ Altitude</translation>
    </message>
    <message>
        <source>GPS Time (时:分:秒)</source>
        <translation>GPS Time (hh:mm:ss)</translation>
    </message>
</context>
<context>
    <name>RecentFiles</name>
    <message>
        <source>清除列表</source>
        <translation>Clear list</translation>
    </message>
</context>
<context>
    <name>Reception</name>
    <message>
        <source>⚠ 采集目录剩余空间 %1 MB，按当前速率约 %2 分钟后写满；写满后记录保留在内存中，请及时导出</source>
        <translation>⚠ %1 MB left in the capture folder: full in about %2 min at the current rate. After that, records are kept only in memory; export them in time</translation>
    </message>
</context>
<context>
    <name>SimController</name>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>未找到有效的输出串口</source>
        <translation>No usable output port found</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>模拟输出端口与当前接收端口相同，可能会导致端口冲突。确定要继续吗？</source>
        <translation>The simulator output port is the same as the receiving port, which may cause a port conflict. Continue anyway?</translation>
    </message>
    <message>
        <source>输出串口错误</source>
        <translation>Output port error</translation>
    </message>
    <message>
        <source>模拟器串口发生错误：
%1</source>
        <translation>Simulator serial port error:
%1</translation>
    </message>
</context>
<context>
    <name>SpectrumPanel</name>
    <message>
        <source>功率谱密度 (Welch)</source>
        <translation>Power spectral density (Welch)</translation>
    </message>
    <message>
        <source>频率 (Hz)</source>
        <translation>Frequency (Hz)</translation>
    </message>
    <message>
        <source>时频图 (Spectrogram)</source>
        <translation>Spectrogram</translation>
    </message>
    <message>
        <source>记录的采样率。V1 记录和没有 GPS 时间的范围使用这里输入的值。</source>
        <translation>Sample rate of the records. V1 records, and ranges without GPS time, use the value entered here.</translation>
    </message>
    <message>
        <source>按 GPS 时间</source>
        <translation>From GPS</translation>
    </message>
    <message>
        <source>由范围内 GPS 时间的秒变化估计每秒记录数</source>
        <translation>Estimate records per second from how the GPS time seconds change within the range</translation>
    </message>
    <message>
        <source>采样率 (Hz):</source>
        <translation>Sample rate (Hz):</translation>
    </message>
    <message>
        <source>Hann (汉宁)</source>
        <translation>Hann</translation>
    </message>
    <message>
        <source>Hamming (汉明)</source>
        <translation>Hamming</translation>
    </message>
    <message>
        <source>Flat top (平顶)</source>
        <translation>Flat top</translation>
    </message>
    <message>
        <source>矩形 (Rectangular)</source>
        <translation>Rectangular</translation>
    </message>
    <message>
        <source>窗函数:</source>
        <translation>Window:</translation>
    </message>
    <message>
        <source> 点</source>
        <translation> points</translation>
    </message>
    <message>
        <source>段长:</source>
        <translation>Segment length:</translation>
    </message>
    <message>
        <source>一半 (50%)</source>
        <translation>Half (50%)</translation>
    </message>
    <message>
        <source>重叠:</source>
        <translation>Overlap:</translation>
    </message>
    <message>
        <source>减均值 (mean)</source>
        <translation>Subtract mean</translation>
    </message>
    <message>
        <source>线性 (linear)</source>
        <translation>Linear</translation>
    </message>
    <message>
        <source>无 (none)</source>
        <translation>None</translation>
    </message>
    <message>
        <source>去趋势:</source>
        <translation>Detrend:</translation>
    </message>
    <message>
        <source>密度 (单位²/Hz)</source>
        <translation>Density (unit²/Hz)</translation>
    </message>
    <message>
        <source>功率谱 (单位²)</source>
        <translation>Power spectrum (unit²)</translation>
    </message>
    <message>
        <source>缩放:</source>
        <translation>Scaling:</translation>
    </message>
    <message>
        <source>线性</source>
        <translation>Linear</translation>
    </message>
    <message>
        <source>Y轴:</source>
        <translation>Y axis:</translation>
    </message>
    <message>
        <source>对数</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>X轴:</source>
        <translation>X axis:</translation>
    </message>
    <message>
        <source>时频图通道:</source>
        <translation>Spectrogram channel:</translation>
    </message>
    <message>
        <source>✖ 取消</source>
        <translation>✖ Cancel</translation>
    </message>
    <message>
        <source>&lt;b&gt;🔺 峰值&lt;/b&gt;</source>
        <translation>&lt;b&gt;🔺 Peaks&lt;/b&gt;</translation>
    </message>
    <message>
        <source>上一次的结果（%1 #%2–#%3）</source>
        <translation>the previous result (%1 #%2–#%3)</translation>
    </message>
    <message>
        <source>⏹ 已取消。图中仍是%1，不是当前范围和设置的频谱；改变范围或设置后重新计算。</source>
        <translation>⏹ Cancelled. The plot still shows %1, not the spectrum of the current range and settings; change the range or settings to compute again.</translation>
    </message>
    <message>
        <source>⏹ 已取消。改变范围或设置后重新计算。</source>
        <translation>⏹ Cancelled. Change the range or settings to compute again.</translation>
    </message>
    <message>
        <source>⏹ 已取消：显示的是</source>
        <translation>⏹ Cancelled: showing </translation>
    </message>
    <message>
        <source>不显示</source>
        <translation>None</translation>
    </message>
    <message>
        <source>打开数据文件后，这里显示波形图可见范围（或 A/B 光标之间）的频谱。</source>
        <translation>Open a data file to see here the spectrum of the waveform&apos;s visible range (or of the span between the A/B cursors).</translation>
    </message>
    <message>
        <source>接收中：回看（拖动或缩放波形图）或停止接收后，这里显示接收到的记录的频谱。</source>
        <translation>Receiving: look back (drag or zoom the waveform) or stop receiving to see here the spectrum of the records received.</translation>
    </message>
    <message>
        <source>A/B 之间</source>
        <translation>A/B range</translation>
    </message>
    <message>
        <source>可见范围</source>
        <translation>Visible range</translation>
    </message>
    <message>
        <source>A/B 之间没有记录。</source>
        <translation>No records between A and B.</translation>
    </message>
    <message>
        <source>可见范围内没有记录。</source>
        <translation>No records in the visible range.</translation>
    </message>
    <message>
        <source>输入</source>
        <translation>entered</translation>
    </message>
    <message>
        <source>GPS 时间</source>
        <translation>GPS time</translation>
    </message>
    <message>
        <source>V1 记录没有 GPS 时间</source>
        <translation>V1 records have no GPS time</translation>
    </message>
    <message>
        <source>范围内的 GPS 时间不足以估计</source>
        <translation>not enough GPS time in the range to estimate it</translation>
    </message>
    <message>
        <source>输入；</source>
        <translation>entered; </translation>
    </message>
    <message>
        <source>无法由 GPS 时间得到采样率（%1），请输入大于 0 的采样率。</source>
        <translation>Cannot get the sample rate from GPS time (%1); enter a sample rate above 0.</translation>
    </message>
    <message>
        <source>采样率必须大于 0 Hz。</source>
        <translation>The sample rate must be above 0 Hz.</translation>
    </message>
    <message>
        <source>段长必须是 1 到 %1 之间的整数。</source>
        <translation>The segment length must be a whole number from 1 to %1.</translation>
    </message>
    <message>
        <source>重叠（%1 点）必须小于段长（%2 点）。</source>
        <translation>The overlap (%1 points) must be less than the segment length (%2 points).</translation>
    </message>
    <message>
        <source>所选范围只有 %1 条记录，少于一段（段长 %2 点）。请扩大范围或减小段长。</source>
        <translation>The selected range has only %1 records, less than one segment (%2 points). Widen the range or shorten the segment.</translation>
    </message>
    <message>
        <source>⏳ 计算中：%1 #%2–#%3（%4 条记录），采样率 %5（%6）…</source>
        <translation>⏳ Computing: %1 #%2–#%3 (%4 records), sample rate %5 (%6)…</translation>
    </message>
    <message>
        <source>由 GPS 时间估计的采样率（正在使用）。取消“按 GPS 时间”可输入采样率。</source>
        <translation>Sample rate estimated from GPS time (in use). Uncheck “From GPS” to enter a sample rate.</translation>
    </message>
    <message>
        <source>内存不足：段长 %1 点太长，请减小段长。</source>
        <translation>Out of memory: a segment length of %1 points is too long; shorten the segment.</translation>
    </message>
    <message>
        <source>所选范围内没有只含有限值的段：%1 段都含 NaN 或无穷大（%2 条记录）。</source>
        <translation>No segment in the selected range holds only finite values: all %1 segments contain NaN or infinity (%2 records).</translation>
    </message>
    <message>
        <source>%1 #%2–#%3（%4 条记录）| 采样率 %5（%6）| %7 段 × %8 点，分辨率 %9</source>
        <translation>%1 #%2–#%3 (%4 records) | sample rate %5 (%6) | %7 segments × %8 points, resolution %9</translation>
    </message>
    <message>
        <source>
⚠ 跳过 %1 段：%2 条记录含 NaN 或无穷大。</source>
        <translation>
⚠ Skipped %1 segments: %2 records contain NaN or infinity.</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>unit</translation>
    </message>
    <message>
        <source>&amp;nbsp;&amp;nbsp;没有高出噪声 6 dB 的峰&lt;br&gt;</source>
        <translation>&amp;nbsp;&amp;nbsp;No peak 6 dB above the noise&lt;br&gt;</translation>
    </message>
    <message>
        <source>功率谱密度</source>
        <translation>Power spectral density</translation>
    </message>
    <message>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>🖱 时频图：#%1%2 | %3 | %4</source>
        <translation>🖱 Spectrogram: #%1%2 | %3 | %4</translation>
    </message>
    <message>
        <source>无数值</source>
        <translation>No value</translation>
    </message>
</context>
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
    <name>channels</name>
    <message>
        <source>条件: %1</source>
        <translation>the condition: %1</translation>
    </message>
    <message>
        <source>第 %2 个字符处不应有运算符 %1</source>
        <translation>unexpected operator %1 at position %2</translation>
    </message>
    <message>
        <source>第 %1 个字符处不应有逗号</source>
        <translation>unexpected comma at position %1</translation>
    </message>
    <message>
        <source>第 %1 个字符处不应有括号</source>
        <translation>unexpected parenthesis at position %1</translation>
    </message>
    <message>
        <source>括号不成对（第 %1 个字符）</source>
        <translation>unbalanced parentheses (position %1)</translation>
    </message>
    <message>
        <source>第 %2 个字符处不应有 %1</source>
        <translation>unexpected %1 at position %2</translation>
    </message>
    <message>
        <source>%1 的参数过多（第 %2 个字符）</source>
        <translation>too many arguments for %1 (position %2)</translation>
    </message>
    <message>
        <source>%1 的参数过少（第 %2 个字符）</source>
        <translation>too few arguments for %1 (position %2)</translation>
    </message>
    <message>
        <source>条件表达式 ?: 不完整（第 %1 个字符）</source>
        <translation>incomplete ?: (position %1)</translation>
    </message>
    <message>
        <source>%1: %2 记录中没有这个字段</source>
        <translation>%1: no such field in %2 records</translation>
    </message>
    <message>
        <source>%1: 比例和偏移须为有限的数</source>
        <translation>%1: the scale and offset must be finite numbers</translation>
    </message>
    <message>
        <source>%1: 没有这个字段或通道</source>
        <translation>%1: no such field or channel</translation>
    </message>
    <message>
        <source>表达式为空</source>
        <translation>the expression is empty</translation>
    </message>
    <message>
        <source>在第 %1 个字符处引用了自身</source>
        <translation>refers to itself at position %1</translation>
    </message>
    <message>
        <source>引用了在它之后定义的 %1（第 %2 个字符）</source>
        <translation>refers to %1, which is defined after it (position %2)</translation>
    </message>
    <message>
        <source>第 %2 个字符处的名称 %1 未定义</source>
        <translation>unknown name %1 at position %2</translation>
    </message>
    <message>
        <source>无法解析</source>
        <translation>does not read</translation>
    </message>
    <message>
        <source>%1: 通道名称只能由字母、数字和 _ 组成，并以字母开头</source>
        <translation>%1: a channel&apos;s name is letters, digits and _, beginning with a letter</translation>
    </message>
    <message>
        <source>（无名称）</source>
        <translation>(no name)</translation>
    </message>
    <message>
        <source>%1: 这是内置函数的名称</source>
        <translation>%1: the name of a built-in function</translation>
    </message>
    <message>
        <source>%1: 这个名称已被使用</source>
        <translation>%1: the name is taken already</translation>
    </message>
    <message>
        <source>&quot;fields&quot; 须为对象，&quot;channels&quot; 须为列表</source>
        <translation>&quot;fields&quot; must be an object and &quot;channels&quot; a list</translation>
    </message>
    <message>
        <source>%1: 比例和偏移须为数字</source>
        <translation>%1: scale and offset must be numbers</translation>
    </message>
    <message>
        <source>派生通道须有 &quot;name&quot; 和 &quot;expression&quot;</source>
        <translation>a channel needs a &quot;name&quot; and an &quot;expression&quot;</translation>
    </message>
    <message>
        <source>%1: 不是通道文件（%2）</source>
        <translation>%1: not a channel file (%2)</translation>
    </message>
    <message>
        <source>不是 JSON 对象</source>
        <translation>not an object</translation>
    </message>
    <message>
        <source>表达式不完整</source>
        <translation>the expression is incomplete</translation>
    </message>
    <message>
        <source>第 %1 个字符处的 = 是赋值；比较是否相等请用 ==</source>
        <translation>the = at position %1 is an assignment; to compare, use ==</translation>
    </message>
    <message>
        <source>表达式过长（%1 个字符，上限 %2）</source>
        <translation>the expression is too long (%1 characters, at most %2)</translation>
    </message>
    <message>
        <source>通道过多（%1 个，上限 %2）</source>
        <translation>too many channels (%1, at most %2)</translation>
    </message>
    <message>
        <source>第 %1 个字符处有控制字符</source>
        <translation>a control character at position %1</translation>
    </message>
</context>
<context>
    <name>dialogs</name>
    <message>
        <source>选择文件</source>
        <translation>Open file</translation>
    </message>
    <message>
        <source>选择底图 (MBTiles)</source>
        <translation>Choose base map (MBTiles)</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>保存图像</source>
        <translation>Save image</translation>
    </message>
    <message>
        <source>图像尺寸</source>
        <translation>Image size</translation>
    </message>
    <message>
        <source>宽 x 高（像素）:</source>
        <translation>Width x height (pixels):</translation>
    </message>
    <message>
        <source>保存图像失败</source>
        <translation>Could not save image</translation>
    </message>
    <message>
        <source>无法识别图像尺寸“%1”：请写作 宽x高，例如 1600x1000。</source>
        <translation>Cannot read the image size “%1”: write it as widthxheight, e.g. 1600x1000.</translation>
    </message>
</context>
<context>
    <name>events</name>
    <message>
        <source>CSV (*.csv);;GPX 航点 (*.gpx);;KML 地标 (*.kml);;GeoJSON 点 (*.geojson)</source>
        <translation>CSV (*.csv);;GPX waypoints (*.gpx);;KML placemarks (*.kml);;GeoJSON points (*.geojson)</translation>
    </message>
    <message>
        <source>文件后缀决定格式：.csv、.gpx、.kml 或 .geojson</source>
        <translation>The file suffix decides the format: .csv, .gpx, .kml or .geojson</translation>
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
    <message>
        <source>数据文件 (*.dat)</source>
        <translation>Data file (*.dat)</translation>
    </message>
</context>
<context>
    <name>plots</name>
    <message>
        <source>只能保存为 .png、.svg 或 .pdf</source>
        <translation>Can only save as .png, .svg or .pdf</translation>
    </message>
    <message>
        <source>图像尺寸应在 16 到 20000 像素之间。</source>
        <translation>The image size must be between 16 and 20000 pixels.</translation>
    </message>
    <message>
        <source>%1x%2 的 PNG 图像需要约 %3 MB 内存，最多 %4 MB（例如 16384x16384）。请选小一些的尺寸，或保存为 SVG/PDF。</source>
        <translation>A %1x%2 PNG image needs about %3 MB of memory; the limit is %4 MB (e.g. 16384x16384). Choose a smaller size, or save as SVG/PDF.</translation>
    </message>
    <message>
        <source>无法生成 %1x%2 的图像（内存不足）</source>
        <translation>Cannot create a %1x%2 image (out of memory)</translation>
    </message>
    <message>
        <source>无法绘制 %1x%2 的图像</source>
        <translation>Cannot draw a %1x%2 image</translation>
    </message>
    <message>
        <source>PNG 编码失败</source>
        <translation>PNG encoding failed</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
</context>
<context>
    <name>readouts</name>
    <message>
        <source>无时间</source>
        <translation>No time</translation>
    </message>
    <message>
        <source> (+1天)</source>
        <translation> (+1 day)</translation>
    </message>
    <message>
        <source>   海拔: %1 m</source>
        <translation>   Altitude: %1 m</translation>
    </message>
    <message>
        <source>🖱 %1   经度: %2   纬度: %3</source>
        <translation>🖱 %1   Longitude: %2   Latitude: %3</translation>
    </message>
    <message numerus="yes">
        <source>📏 A: %1   B: %2   Δ: %3 条</source>
        <translation>
            <numerusform>📏 A: %1   B: %2   Δ: %3 record</numerusform>
            <numerusform>📏 A: %1   B: %2   Δ: %3 records</numerusform>
        </translation>
    </message>
    <message>
        <source>计算中…</source>
        <translation>Computing…</translation>
    </message>
    <message>
        <source>无有效数值</source>
        <translation>No valid values</translation>
    </message>
    <message>
        <source>最小&#xa0;%1   最大&#xa0;%2   平均&#xa0;%3   RMS&#xa0;%4   峰峰值&#xa0;%5</source>
        <translation>Min&#xa0;%1   Max&#xa0;%2   Mean&#xa0;%3   RMS&#xa0;%4   Pk-pk&#xa0;%5</translation>
    </message>
    <message numerus="yes">
        <source>   （%1 条无定位记录未计入）</source>
        <translation>
            <numerusform>   (%1 record without a position not counted)</numerusform>
            <numerusform>   (%1 records without a position not counted)</numerusform>
        </translation>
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
    <message>
        <source>不是普通文件</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>文件过大（%1 字节，上限 %2）</source>
        <translation>too large (%1 bytes, at most %2)</translation>
    </message>
</context>
</TS>

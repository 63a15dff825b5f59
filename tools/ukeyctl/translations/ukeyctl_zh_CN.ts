<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>未知选项 &apos;%1&apos;。</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>未知选项：%1。</translation>
    </message>
    <message>
        <source>Missing value after &apos;%1&apos;.</source>
        <translation>&apos;%1&apos; 后面缺少值。</translation>
    </message>
    <message>
        <source>Unexpected value after &apos;%1&apos;.</source>
        <translation>&apos;%1&apos; 后面有多余的值。</translation>
    </message>
</context>
<context>
    <name>check</name>
    <message>
        <source>unit</source>
        <translation>单元</translation>
    </message>
    <message>
        <source>bus policy</source>
        <translation>总线策略</translation>
    </message>
    <message>
        <source>token library</source>
        <translation>UKey 库</translation>
    </message>
    <message>
        <source>entry points</source>
        <translation>入口函数</translation>
    </message>
    <message>
        <source>journal</source>
        <translation>日志</translation>
    </message>
    <message>
        <source>token</source>
        <translation>UKey</translation>
    </message>
    <message>
        <source>presence marker</source>
        <translation>在位标记</translation>
    </message>
    <message>
        <source>framework database</source>
        <translation>框架数据库</translation>
    </message>
    <message>
        <source>data directory</source>
        <translation>数据目录</translation>
    </message>
    <message>
        <source>enrolments</source>
        <translation>注册记录</translation>
    </message>
    <message>
        <source>prompt language</source>
        <translation>提示语言</translation>
    </message>
    <message>
        <source>token library process</source>
        <translation>UKey 库进程</translation>
    </message>
    <message>
        <source>token devices</source>
        <translation>UKey 设备节点</translation>
    </message>
</context>
<context>
    <name>check_library</name>
    <message>
        <source>no answer: it did not return within the helper&apos;s deadline, and the helper was stopped</source>
        <translation>无应答：调用未在辅助进程的时限内返回，辅助进程已被停止</translation>
    </message>
    <message>
        <source>no answer: the helper process died (%1)</source>
        <translation>无应答：辅助进程已终止（%1）</translation>
    </message>
    <message>
        <source>no answer: the library wrote 8 bytes where this system&apos;s ULONG has 4: it is built for a 64-bit ULONG, which the driver refuses</source>
        <translation>无应答：该库在本系统 ULONG 只有 4 字节处写入了 8 字节：它是按 64 位 ULONG 构建的，驱动拒绝使用</translation>
    </message>
    <message>
        <source>no answer: the helper&apos;s reply was malformed, and the helper was stopped</source>
        <translation>无应答：辅助进程的回复格式错误，辅助进程已被停止</translation>
    </message>
    <message>
        <source>no answer of the library&apos;s</source>
        <translation>该库没有应答</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>%1 with a %2-byte buffer</source>
        <translation>%1（%2 字节缓冲区）</translation>
    </message>
    <message>
        <source>device authentication with the fixed key</source>
        <translation>使用固定密钥的设备认证</translation>
    </message>
    <message>
        <source>%1 before the PIN checks</source>
        <translation>%1（PIN 校验之前）</translation>
    </message>
    <message>
        <source>%1 after the wrong PIN</source>
        <translation>%1（错误 PIN 之后）</translation>
    </message>
    <message>
        <source>%1 after the right PIN again</source>
        <translation>%1（再次输入正确 PIN 之后）</translation>
    </message>
    <message>
        <source>%1 with a wrong PIN</source>
        <translation>%1（错误 PIN）</translation>
    </message>
    <message>
        <source>%1 with the right PIN</source>
        <translation>%1（正确 PIN）</translation>
    </message>
    <message>
        <source>size %1</source>
        <translation>长度 %1</translation>
    </message>
    <message>
        <source>names %1</source>
        <translation>名称 %1</translation>
    </message>
    <message>
        <source>applications: %1, check-library&apos;s: %2</source>
        <translation>应用 %1 个，其中 check-library 的 %2 个</translation>
    </message>
    <message>
        <source>version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>label &quot;%1&quot;</source>
        <translation>标签“%1”</translation>
    </message>
    <message>
        <source>DEVINFO %1 bytes written, 32-bit ULONG</source>
        <translation>DEVINFO 写入 %1 字节，32 位 ULONG</translation>
    </message>
    <message>
        <source>in %1</source>
        <translation>失败于 %1</translation>
    </message>
    <message>
        <source>%1 tries, %2 left</source>
        <translation>共 %1 次，剩余 %2 次</translation>
    </message>
    <message>
        <source>%1 tries left, as it says</source>
        <translation>据其所报剩余 %1 次</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 毫秒</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <comment>a call and what it answered</comment>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>, </source>
        <comment>joins items of a list</comment>
        <translation>，</translation>
    </message>
    <message>
        <source>the daemon counts no token, and no login can use it</source>
        <translation>守护进程数不到 UKey，任何登录都无法使用它</translation>
    </message>
    <message>
        <source>every enrolment fails</source>
        <translation>每次录入都会失败</translation>
    </message>
    <message>
        <source>enrolments cannot be found or deleted, and logins fail</source>
        <translation>无法查找或删除录入，登录也会失败</translation>
    </message>
    <message>
        <source>a login with the right password fails</source>
        <translation>使用正确密码的登录也会失败</translation>
    </message>
    <message>
        <source>every enrolment and login fails at the device authentication</source>
        <translation>每次录入和登录都会在设备认证处失败</translation>
    </message>
    <message>
        <source>works</source>
        <translation>可用</translation>
    </message>
    <message>
        <source>works, with quirks the driver meets: %1</source>
        <translation>可用，驱动能应对其特殊行为：%1</translation>
    </message>
    <message>
        <source>; </source>
        <comment>joins whole items</comment>
        <translation>；</translation>
    </message>
    <message>
        <source>cannot check: %1</source>
        <translation>无法检查：%1</translation>
    </message>
    <message>
        <source>the library lists no token; plug one in</source>
        <translation>该库未列出任何 UKey；请插入一个</translation>
    </message>
    <message>
        <source>the token is busy: it is listed, but the library connects to none of its names (the daemon may be in a dialogue with it, or the library refuses a second connection); nothing was created, try again later</source>
        <translation>UKey 正忙：它已被列出，但该库无法连接其中任何名称（守护进程可能正在与它交互，或该库拒绝第二个连接）；未创建任何内容，请稍后再试</translation>
    </message>
    <message>
        <source>the token will not take one more application (%1); nothing else was tried</source>
        <translation>UKey 无法再容纳一个应用（%1）；未再尝试其他调用</translation>
    </message>
    <message>
        <source>%1 cannot be loaded: %2</source>
        <translation>无法加载 %1：%2</translation>
    </message>
    <message>
        <source>the library&apos;s helper process could not be started: %1</source>
        <translation>无法启动该库的辅助进程：%1</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>已中断</translation>
    </message>
    <message>
        <source>does not work with this driver: the library lacks %1, and the driver does not use a library without an entry point it calls; %2</source>
        <translation>不能与本驱动配合使用：该库缺少 %1，驱动不会使用缺少其所调用入口点的库；%2</translation>
    </message>
    <message>
        <source>does not work with this driver: the check ended before its end (exit status %1)</source>
        <translation>不能与本驱动配合使用：检查未完成即结束（退出状态 %1）</translation>
    </message>
    <message>
        <source>does not work with this driver: the check did not end within %1 s</source>
        <translation>不能与本驱动配合使用：检查未在 %1 秒内结束</translation>
    </message>
    <message>
        <source>a wrong PIN was answered with 0 tries left, while %1 tells %2 left: the daemon would say the PIN is locked</source>
        <translation>错误 PIN 的应答称剩余 0 次，而 %1 报告剩余 %2 次：守护进程会说 PIN 已锁定</translation>
    </message>
    <message>
        <source>a wrong password would be told as a locked PIN</source>
        <translation>输错一次密码会被告知 PIN 已锁定</translation>
    </message>
    <message>
        <source>does not work with this driver: %1 failed: %2; %3</source>
        <translation>不能与本驱动配合使用：%1 失败：%2；%3</translation>
    </message>
    <message>
        <source>token library: %1</source>
        <translation>UKey 库：%1</translation>
    </message>
    <message>
        <source>helper process %1, as it says: %2</source>
        <translation>辅助进程 %1，据其自述：%2</translation>
    </message>
    <message>
        <source>found &quot;%1&quot;, left by an earlier check, and deleted it</source>
        <translation>发现之前的检查遗留的“%1”，已将其删除</translation>
    </message>
    <message>
        <source>quirk the driver meets: %1</source>
        <translation>驱动能应对的特殊行为：%1</translation>
    </message>
    <message>
        <source>scratch application &quot;%1&quot;: deleted</source>
        <translation>临时应用“%1”：已删除</translation>
    </message>
    <message>
        <source>scratch application &quot;%1&quot;: NOT deleted (%2); the next check-library finds and deletes it</source>
        <translation>临时应用“%1”：未删除（%2）；下次运行 check-library 时会找到并删除它</translation>
    </message>
    <message>
        <source>verdict: %1</source>
        <translation>结论：%1</translation>
    </message>
    <message>
        <source>check-library creates an application of its own on the token (lirn-check-...) and deletes it again; it touches no other. Go on? [y/N]</source>
        <translation>check-library 会在 UKey 上创建一个自己的应用（lirn-check-...）并随后删除它；不会触碰其他应用。继续吗？[y/N]</translation>
    </message>
    <message>
        <source>check-library runs as root only: it starts the token library&apos;s helper as the daemon does</source>
        <translation>check-library 只能以 root 运行：它像守护进程一样启动 UKey 库的辅助进程</translation>
    </message>
    <message>
        <source>no token library at %1</source>
        <translation>%1 处没有 UKey 库</translation>
    </message>
    <message>
        <source>not confirmed; nothing was done</source>
        <translation>未确认；未做任何操作</translation>
    </message>
    <message>
        <source>the check cannot start: %1</source>
        <translation>检查无法启动：%1</translation>
    </message>
    <message>
        <source>DEVINFO %1 bytes written</source>
        <translation>DEVINFO 写入 %1 字节</translation>
    </message>
    <message>
        <source>name lists %1</source>
        <translation>名称列表%1</translation>
    </message>
    <message>
        <source>a name that does not connect listed before the token: %1</source>
        <translation>UKey 之前列出了一个无法连接的名称：%1</translation>
    </message>
</context>
<context>
    <name>client</name>
    <message>
        <source>daemon not running: nothing owns %1 on the system bus</source>
        <translation>守护进程未运行：系统总线上没有进程持有 %1</translation>
    </message>
    <message>
        <source>cannot reach the system bus: %1</source>
        <translation>无法连接系统总线：%1</translation>
    </message>
    <message>
        <source>cannot subscribe to the daemon&apos;s signal %1: %2</source>
        <translation>无法订阅守护进程的信号 %1：%2</translation>
    </message>
    <message>
        <source>permission denied by the bus policy: only root may use %1</source>
        <translation>总线策略拒绝访问：只有 root 可以使用 %1</translation>
    </message>
    <message>
        <source>no answer from the daemon to %1 within %2 s</source>
        <translation>守护进程在 %2 秒内没有应答 %1</translation>
    </message>
    <message>
        <source>the daemon refused %1: %2: %3</source>
        <translation>守护进程拒绝了 %1：%2：%3</translation>
    </message>
</context>
<context>
    <name>commands</name>
    <message>
        <source>daemon: running</source>
        <translation>守护进程：运行中</translation>
    </message>
    <message>
        <source>token: none</source>
        <translation>UKey：无</translation>
    </message>
    <message>
        <source>no token plugged in</source>
        <translation>未插入 UKey</translation>
    </message>
    <message>
        <source>token: plugged in (its label could not be read)</source>
        <translation>UKey：已插入（无法读取其标签）</translation>
    </message>
    <message>
        <source>token: plugged in, label &quot;%1&quot;</source>
        <translation>UKey：已插入，标签 &quot;%1&quot;</translation>
    </message>
    <message>
        <source>%1 is not enrolled on this host</source>
        <translation>%1 未在本机注册</translation>
    </message>
    <message>
        <source>%1 has no enrolment on this host</source>
        <translation>%1 在本机没有注册</translation>
    </message>
    <message>
        <source>the daemon could not open the token; nothing was deleted</source>
        <translation>守护进程无法打开 UKey；未删除任何内容</translation>
    </message>
    <message>
        <source>enrolment of %1 deleted</source>
        <translation>已删除 %1 的注册</translation>
    </message>
    <message>
        <source>the token refused to delete the enrolment of %1</source>
        <translation>UKey 拒绝删除 %1 的注册</translation>
    </message>
    <message>
        <source>Delete every enrolment, on the token and on this host? [y/N]</source>
        <translation>删除所有注册（UKey 上和本机上）？[y/N]</translation>
    </message>
    <message>
        <source>reset not confirmed; nothing was deleted</source>
        <translation>未确认重置；未删除任何内容</translation>
    </message>
    <message>
        <source>token reset: every enrolment deleted</source>
        <translation>UKey 已重置：所有注册均已删除</translation>
    </message>
    <message>
        <source>reset failed: the token refused to list or delete its enrolments</source>
        <translation>重置失败：UKey 拒绝列出或删除其中的注册</translation>
    </message>
</context>
<context>
    <name>dialogue</name>
    <message>
        <source>%1 cannot be enrolled: the token already holds an enrolment (it takes one) or %1 is already enrolled on this host (subcode 2)</source>
        <translation>无法注册 %1：UKey 上已有一个注册（它只能容纳一个），或 %1 已在本机注册（subcode 2）</translation>
    </message>
    <message>
        <source>enrolment refused: the daemon could not read the token (subcode %1)</source>
        <translation>注册被拒绝：守护进程无法读取 UKey（subcode %1）</translation>
    </message>
    <message>
        <source>enrolment of %1 failed: the token did not take the new application (subcode %2)</source>
        <translation>%1 注册失败：UKey 未能创建新的应用（subcode %2）</translation>
    </message>
    <message>
        <source>%1 enrolled</source>
        <translation>%1 已注册</translation>
    </message>
    <message>
        <source>verification of %1 refused by the daemon</source>
        <translation>守护进程拒绝验证 %1</translation>
    </message>
    <message>
        <source>wrong password</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>%1 verified: password accepted</source>
        <translation>%1 验证通过：密码正确</translation>
    </message>
    <message>
        <source>the daemon asked for no password: it could not open the token</source>
        <translation>守护进程没有请求密码：它无法打开 UKey</translation>
    </message>
    <message>
        <source>cancelled: no password given</source>
        <translation>已取消：未输入密码</translation>
    </message>
    <message>
        <source>the password must have %1 to %2 characters</source>
        <translation>密码必须为 %1 到 %2 个字符</translation>
    </message>
    <message>
        <source>Type the password again</source>
        <translation>请再次输入密码</translation>
    </message>
    <message>
        <source>the two passwords differ</source>
        <translation>两次输入的密码不一致</translation>
    </message>
    <message>
        <source>stage passed: %1%</source>
        <translation>阶段完成：%1%</translation>
    </message>
    <message>
        <source>stage passed: %1</source>
        <translation>阶段完成：%1</translation>
    </message>
    <message>
        <source>the daemon sent no outcome for %1</source>
        <translation>守护进程没有返回 %1 的结果</translation>
    </message>
    <message>
        <source>no token plugged in</source>
        <translation>未插入 UKey</translation>
    </message>
    <message>
        <source>no terminal to read the password from; use --password-stdin</source>
        <translation>没有可以读取密码的终端；请使用 --password-stdin</translation>
    </message>
    <message>
        <source>cannot watch the terminal for Ctrl-C: %1</source>
        <translation>无法在终端上监听 Ctrl-C：%1</translation>
    </message>
    <message>
        <source>%1 (reading standard input)</source>
        <translation>%1（从标准输入读取）</translation>
    </message>
    <message>
        <source>%1: %2; %3</source>
        <translation>%1：%2；%3</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
</context>
<context>
    <name>doctor</name>
    <message>
        <source>a token is plugged in</source>
        <translation>已插入 UKey</translation>
    </message>
    <message>
        <source>no token is plugged in</source>
        <translation>未插入 UKey</translation>
    </message>
    <message>
        <source>it has written nothing since it started</source>
        <translation>它启动以来没有输出任何内容</translation>
    </message>
    <message>
        <source>its last lines: %1</source>
        <translation>最后几行：%1</translation>
    </message>
    <message>
        <source>%1 is starting (%2); run ukeyctl doctor again in a moment</source>
        <translation>%1 正在启动（%2）；请稍后再运行 ukeyctl doctor</translation>
    </message>
    <message>
        <source>%1 is starting (%2, for %3 s); run ukeyctl doctor again in a moment</source>
        <translation>%1 正在启动（%2，已 %3 秒）；请稍后再运行 ukeyctl doctor</translation>
    </message>
    <message>
        <source>%1 has been starting for %2 s (%3), longer than its start takes: it is stalled in its start-up; %4</source>
        <translation>%1 已启动了 %2 秒（%3），超过正常启动所需的时间：它卡在了启动过程中；%4</translation>
    </message>
    <message>
        <source>mend what stalls it (the token library and the framework&apos;s database below, journalctl -u %1 -b), then run %2.</source>
        <translation>排除导致卡住的原因（见下方的 UKey 库和框架数据库检查，以及 journalctl -u %1 -b），然后运行 %2。</translation>
    </message>
    <message>
        <source>%1 is masked: nothing starts it and the bus refuses its callers</source>
        <translation>%1 已被屏蔽（masked）：不会有任何东西启动它，总线也会拒绝它的调用者</translation>
    </message>
    <message>
        <source>systemd is not running here; %1</source>
        <translation>此处没有运行 systemd；%1</translation>
    </message>
    <message>
        <source>%1 is not installed (%2)</source>
        <translation>%1 未安装（%2）</translation>
    </message>
    <message>
        <source>install the lirn-ukey-driver-vevovo package again, then run systemctl daemon-reload.</source>
        <translation>重新安装 lirn-ukey-driver-vevovo 软件包，然后运行 systemctl daemon-reload。</translation>
    </message>
    <message>
        <source>%1 failed (%2)</source>
        <translation>%1 已失败（%2）</translation>
    </message>
    <message>
        <source>read why in journalctl -u %1 -b, mend that, then run %2.</source>
        <translation>在 journalctl -u %1 -b 中查明原因并排除，然后运行 %2。</translation>
    </message>
    <message>
        <source>%1 is running (%2, pid %3)</source>
        <translation>%1 正在运行（%2，pid %3）</translation>
    </message>
    <message>
        <source>%1 is installed and %2; the bus starts it at the first call</source>
        <translation>%1 已安装，状态为 %2；总线会在第一次调用时启动它</translation>
    </message>
    <message>
        <source>no bus policy for %1 in %2: the bus lets nobody own the driver&apos;s name</source>
        <translation>%2 中没有 %1 的总线策略：总线不允许任何进程持有驱动的名称</translation>
    </message>
    <message>
        <source> or </source>
        <comment>joins directories</comment>
        <translation> 或 </translation>
    </message>
    <message>
        <source>install the lirn-ukey-driver-vevovo package again, which puts it in %1.</source>
        <translation>重新安装 lirn-ukey-driver-vevovo 软件包，它会把策略文件放到 %1。</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <comment>a file and what is wrong with it</comment>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>restore the file from the lirn-ukey-driver-vevovo package (apt install --reinstall lirn-ukey-driver-vevovo).</source>
        <translation>从 lirn-ukey-driver-vevovo 软件包恢复该文件（apt install --reinstall lirn-ukey-driver-vevovo）。</translation>
    </message>
    <message>
        <source>%1 lets root own and call %2</source>
        <translation>%1 允许 root 持有并调用 %2</translation>
    </message>
    <message>
        <source>install the vendor&apos;s token library for %1 as this file (it is not part of the package), then run %2.</source>
        <translation>把厂商提供的 %1 版 UKey 库安装为这个文件（它不包含在软件包中），然后运行 %2。</translation>
    </message>
    <message>
        <source>asks for an executable stack (PT_GNU_STACK RWX)</source>
        <translation>要求可执行栈（PT_GNU_STACK RWX）</translation>
    </message>
    <message>
        <source>has no PT_GNU_STACK header, so the loader gives it an executable stack</source>
        <translation>没有 PT_GNU_STACK 头，因此加载器会给它可执行栈</translation>
    </message>
    <message>
        <source>has text relocations (the loader must write to its code)</source>
        <translation>含有文本重定位（加载器必须改写它的代码）</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <comment>a file and what it needs</comment>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>%1, which the unit forbids (MemoryDenyWriteExecute=yes): the daemon cannot load it</source>
        <translation>%1，而单元禁止这样做（MemoryDenyWriteExecute=yes）：守护进程无法加载它</translation>
    </message>
    <message>
        <source>%1, which the unit forbids (MemoryDenyWriteExecute=yes): the daemon cannot load it (the loader says: %2)</source>
        <translation>%1，而单元禁止这样做（MemoryDenyWriteExecute=yes）：守护进程无法加载它（加载器报告：%2）</translation>
    </message>
    <message>
        <source>allow it with a drop-in (systemctl edit %1, add MemoryDenyWriteExecute=no under [Service]), then run %2.</source>
        <translation>用 drop-in 配置允许它（systemctl edit %1，在 [Service] 下添加 MemoryDenyWriteExecute=no），然后运行 %2。</translation>
    </message>
    <message>
        <source>%1 cannot be loaded: %2</source>
        <translation>%1 无法加载：%2</translation>
    </message>
    <message>
        <source>install what the loader names as missing (ldd %1 lists what it needs), then run %2.</source>
        <translation>安装加载器指出缺少的库（ldd %1 会列出它的依赖），然后运行 %2。</translation>
    </message>
    <message>
        <source>%1 needs %2, which %3</source>
        <translation>%1 依赖 %2，后者%3</translation>
    </message>
    <message>
        <source>%1; it %2, which the unit allows (MemoryDenyWriteExecute=no)</source>
        <translation>%1；它%2，单元允许这样做（MemoryDenyWriteExecute=no）</translation>
    </message>
    <message>
        <source>%1, no executable stack and no text relocations by its headers (the unit&apos;s memory protection cannot be tried here: %2)</source>
        <translation>%1，据其文件头既无可执行栈也无文本重定位（此处无法试用单元的内存保护：%2）</translation>
    </message>
    <message>
        <source>the driver knows no token library for the architecture %1</source>
        <translation>驱动不知道架构 %1 所用的 UKey 库</translation>
    </message>
    <message>
        <source>none on this machine: the driver supports x86_64, aarch64, mips64 and loongarch64.</source>
        <translation>在本机上无法修复：驱动支持 x86_64、aarch64、mips64 和 loongarch64。</translation>
    </message>
    <message>
        <source>%1 (for %2) does not exist</source>
        <translation>%1（%2 所用）不存在</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 不是普通文件</translation>
    </message>
    <message>
        <source>%1 cannot be read by the daemon, root without capabilities (%2)</source>
        <translation>守护进程（无 capabilities 的 root）无法读取 %1（%2）</translation>
    </message>
    <message>
        <source>make it readable: chown root:root %1 &amp;&amp; chmod 0644 %1.</source>
        <translation>使其可读：chown root:root %1 &amp;&amp; chmod 0644 %1</translation>
    </message>
    <message>
        <source>%1 is no shared library: %2</source>
        <translation>%1 不是共享库：%2</translation>
    </message>
    <message>
        <source>%1 is a %2 library; this machine loads %3 ones</source>
        <translation>%1 是 %2 库；本机加载的是 %3 库</translation>
    </message>
    <message>
        <source>%1 is an ELF file but no shared library</source>
        <translation>%1 是 ELF 文件，但不是共享库</translation>
    </message>
    <message>
        <source>loading %1 %2</source>
        <translation>加载 %1 时%2</translation>
    </message>
    <message>
        <source>the vendor&apos;s library is faulty: ask the vendor for a working one.</source>
        <translation>厂商的库有缺陷：请向厂商索取能正常工作的版本。</translation>
    </message>
    <message>
        <source>%1: readable %2 shared library</source>
        <translation>%1：可读的 %2 共享库</translation>
    </message>
    <message>
        <source>the token library is not usable (see token library)</source>
        <translation>UKey 库不可用（见“UKey 库”一项）</translation>
    </message>
    <message>
        <source>%1 lacks %2, which the driver calls: the daemon does not use it</source>
        <translation>%1 缺少驱动要调用的 %2：守护进程不会使用它</translation>
    </message>
    <message>
        <source>install the vendor&apos;s complete token library; this one cannot serve the driver.</source>
        <translation>安装厂商提供的完整 UKey 库；这个库无法供驱动使用。</translation>
    </message>
    <message>
        <source>every entry point the driver calls is there; it lacks %1, which the driver never calls</source>
        <translation>驱动调用的入口函数都在；它缺少 %1，但驱动从不调用</translation>
    </message>
    <message>
        <source>all the entry points the driver looks up are there</source>
        <translation>驱动查找的入口函数全部都在</translation>
    </message>
    <message>
        <source>no systemd journal here</source>
        <translation>此处没有 systemd 日志</translation>
    </message>
    <message>
        <source>the daemon has not started since boot</source>
        <translation>本次开机以来守护进程没有启动过</translation>
    </message>
    <message>
        <source>the daemon&apos;s last start loaded %1 and recorded presence without complaint</source>
        <translation>守护进程上次启动时加载了 %1，并顺利记录了在位状态</translation>
    </message>
    <message>
        <source>since its last start the daemon said: %1</source>
        <translation>守护进程自上次启动以来报告：%1</translation>
    </message>
    <message>
        <source>mend what these lines name (the other checks say how), then run %1.</source>
        <translation>排除这些日志行指出的问题（其他检查项会说明方法），然后运行 %1。</translation>
    </message>
    <message>
        <source>1 token</source>
        <translation>1 个 UKey</translation>
    </message>
    <message>
        <source>%1 tokens</source>
        <translation>%1 个 UKey</translation>
    </message>
    <message>
        <source>%1: %2; the daemon uses the first, which holds %3</source>
        <translation>%1：%2；守护进程使用第一个，其中有 %3</translation>
    </message>
    <message>
        <source>1 application</source>
        <translation>1 个应用</translation>
    </message>
    <message>
        <source>%1 applications</source>
        <translation>%1 个应用</translation>
    </message>
    <message>
        <source>%1: %2; its applications cannot be listed: %3</source>
        <translation>%1：%2；无法列出其中的应用：%3</translation>
    </message>
    <message>
        <source>the daemon (pid %1) does not answer: %2 (it may be stalled in the token library)</source>
        <translation>守护进程（pid %1）没有应答：%2（它可能卡在 UKey 库中）</translation>
    </message>
    <message>
        <source>read journalctl -u %1 -b, then run %2.</source>
        <translation>查看 journalctl -u %1 -b，然后运行 %2。</translation>
    </message>
    <message>
        <source>the daemon (pid %1) counts no token</source>
        <translation>守护进程（pid %1）没有检测到 UKey</translation>
    </message>
    <message>
        <source>the daemon (pid %1) counts no token; listing the tokens here: %2</source>
        <translation>守护进程（pid %1）没有检测到 UKey；在此处列出 UKey 时：%2</translation>
    </message>
    <message>
        <source>plug in the token (lsusb should list it).</source>
        <translation>插入 UKey（lsusb 应当能列出它）。</translation>
    </message>
    <message>
        <source>the daemon (pid %1) counts %2</source>
        <translation>守护进程（pid %1）检测到 %2</translation>
    </message>
    <message>
        <source>plug the token out and in again; if that does not help, the token or its library is faulty.</source>
        <translation>拔下 UKey 再重新插入；如果仍然不行，就是 UKey 或它的库有故障。</translation>
    </message>
    <message>
        <source>the daemon cannot use the token library (see above), so it counts no token</source>
        <translation>守护进程无法使用 UKey 库（见上文），因此检测不到 UKey</translation>
    </message>
    <message>
        <source>the token library cannot list tokens: %1</source>
        <translation>UKey 库无法列出 UKey：%1</translation>
    </message>
    <message>
        <source>the token library lists no token</source>
        <translation>UKey 库没有列出任何 UKey</translation>
    </message>
    <message>
        <source>%1 does not exist, so the daemon cannot mark the token&apos;s presence</source>
        <translation>%1 不存在，因此守护进程无法标记 UKey 的在位状态</translation>
    </message>
    <message>
        <source>create it (mkdir -m 0755 %1), then run %2.</source>
        <translation>创建它（mkdir -m 0755 %1），然后运行 %2。</translation>
    </message>
    <message>
        <source>the token&apos;s presence is unknown (see token)</source>
        <translation>UKey 是否在位未知（见“UKey”一项）</translation>
    </message>
    <message>
        <source>remove it, then run %1.</source>
        <translation>删除它，然后运行 %1。</translation>
    </message>
    <message>
        <source>%1 exists, but %2</source>
        <translation>%1 存在，但%2</translation>
    </message>
    <message>
        <source>%1 is absent, but %2</source>
        <translation>%1 不存在，但%2</translation>
    </message>
    <message>
        <source>run %1: the daemon marks presence when it starts.</source>
        <translation>运行 %1：守护进程启动时会标记在位状态。</translation>
    </message>
    <message>
        <source>%1 exists, and %2</source>
        <translation>%1 存在，且%2</translation>
    </message>
    <message>
        <source>%1 is absent, and %2</source>
        <translation>%1 不存在，且%2</translation>
    </message>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 不存在</translation>
    </message>
    <message>
        <source>install or start the host authentication framework, which creates it, then run %1.</source>
        <translation>安装或启动主机认证框架（由它创建该文件），然后运行 %1。</translation>
    </message>
    <message>
        <source>%1 is not owned by root (%2): the daemon, root without capabilities, cannot write it</source>
        <translation>%1 的属主不是 root（%2）：守护进程（无 capabilities 的 root）无法写入</translation>
    </message>
    <message>
        <source>chown root %1, then run %2.</source>
        <translation>运行 chown root %1，然后运行 %2。</translation>
    </message>
    <message>
        <source>%1 is read-only (%2): the daemon, root without capabilities, cannot write it</source>
        <translation>%1 是只读的（%2）：守护进程（无 capabilities 的 root）无法写入</translation>
    </message>
    <message>
        <source>chmod u+w %1, then run %2.</source>
        <translation>运行 chmod u+w %1，然后运行 %2。</translation>
    </message>
    <message>
        <source>%1 is on a read-only file system</source>
        <translation>%1 位于只读文件系统上</translation>
    </message>
    <message>
        <source>mount it read-write, then run %1.</source>
        <translation>以读写方式重新挂载，然后运行 %1。</translation>
    </message>
    <message>
        <source>%1 is locked by %2 (%3); while it is, the daemon cannot record presence in it either</source>
        <translation>%1 被 %2 锁定（%3）；锁定期间守护进程也无法在其中记录在位状态</translation>
    </message>
    <message>
        <source>another process</source>
        <translation>另一个进程</translation>
    </message>
    <message>
        <source>restore the framework&apos;s database from a backup or reinstall the framework.</source>
        <translation>从备份恢复框架的数据库，或重新安装框架。</translation>
    </message>
    <message>
        <source>%1 cannot be opened: %2</source>
        <translation>无法打开 %1：%2</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>%1 has no table dev_info</source>
        <translation>%1 中没有 dev_info 表</translation>
    </message>
    <message>
        <source>reinstall the host authentication framework: its database is incomplete.</source>
        <translation>重新安装主机认证框架：它的数据库不完整。</translation>
    </message>
    <message>
        <source>dev_info cannot be read: %1</source>
        <translation>无法读取 dev_info：%1</translation>
    </message>
    <message>
        <source>reinstall the host authentication framework: its database is damaged.</source>
        <translation>重新安装主机认证框架：它的数据库已损坏。</translation>
    </message>
    <message>
        <source>dev_info has no row for this driver (symlink &apos;%1&apos;), so the framework does not know it</source>
        <translation>dev_info 中没有本驱动的行（symlink &apos;%1&apos;），因此框架不知道本驱动</translation>
    </message>
    <message>
        <source>register the UKey driver with the framework again (its row in dev_info has symlink &apos;%1&apos;).</source>
        <translation>重新向框架注册 UKey 驱动（它在 dev_info 中的行，symlink 为 &apos;%1&apos;）。</translation>
    </message>
    <message>
        <source>the row &apos;%1&apos; has status %2</source>
        <translation>行 &apos;%1&apos; 的 status 为 %2</translation>
    </message>
    <message>
        <source>%1, which the daemon never changes (it sets 0 or 1)</source>
        <translation>%1，守护进程不会改动这个值（它只设置 0 或 1）</translation>
    </message>
    <message>
        <source>reset it with %1, then run %2.</source>
        <translation>用 %1 重置它，然后运行 %2。</translation>
    </message>
    <message>
        <source>%1 (whether a token is plugged in is unknown)</source>
        <translation>%1（是否插入了 UKey 未知）</translation>
    </message>
    <message>
        <source>%1, but %2</source>
        <translation>%1，但%2</translation>
    </message>
    <message>
        <source>run %1: the daemon records presence when it starts.</source>
        <translation>运行 %1：守护进程启动时会记录在位状态。</translation>
    </message>
    <message>
        <source>%1, and %2</source>
        <translation>%1，且%2</translation>
    </message>
    <message>
        <source>%1 does not exist, and the unit needs it (ReadWritePaths=)</source>
        <translation>%1 不存在，而单元需要它（ReadWritePaths=）</translation>
    </message>
    <message>
        <source>install the lirn-ukey-driver-vevovo package again, which ships it.</source>
        <translation>重新安装 lirn-ukey-driver-vevovo 软件包，其中包含该目录。</translation>
    </message>
    <message>
        <source>%1 is absent: nobody is enrolled; the daemon creates it at the next enrolment</source>
        <translation>%1 不存在：还没有人注册；守护进程会在下次注册时创建它</translation>
    </message>
    <message>
        <source>%1 is a symbolic link; the daemon keeps no records through one</source>
        <translation>%1 是符号链接；守护进程不会通过符号链接保存记录</translation>
    </message>
    <message>
        <source>replace it by a directory: rm %1 &amp;&amp; mkdir %1.</source>
        <translation>用目录替换它：rm %1 &amp;&amp; mkdir %1</translation>
    </message>
    <message>
        <source>%1 is not a directory, so no enrolment can be recorded</source>
        <translation>%1 不是目录，因此无法记录任何注册</translation>
    </message>
    <message>
        <source>move the file away (mv %1 %1.old); the daemon creates the directory again.</source>
        <translation>把该文件移走（mv %1 %1.old）；守护进程会重新创建该目录。</translation>
    </message>
    <message>
        <source>%1 cannot be written by the daemon, root without capabilities (%2)</source>
        <translation>守护进程（无 capabilities 的 root）无法写入 %1（%2）</translation>
    </message>
    <message>
        <source>chown root %1 &amp;&amp; chmod 0755 %1.</source>
        <translation>运行 chown root %1 &amp;&amp; chmod 0755 %1</translation>
    </message>
    <message>
        <source>%1 exists and holds %2</source>
        <translation>%1 存在，其中有 %2</translation>
    </message>
    <message>
        <source>1 record</source>
        <translation>1 条记录</translation>
    </message>
    <message>
        <source>%1 records</source>
        <translation>%1 条记录</translation>
    </message>
    <message>
        <source>the token&apos;s applications cannot be listed: %1 %2; the daemon (pid %3) may hold the token</source>
        <translation>无法列出 UKey 上的应用：%1 %2；守护进程（pid %3）可能正占用 UKey</translation>
    </message>
    <message>
        <source>the token&apos;s applications are unknown (see token)</source>
        <translation>UKey 上的应用未知（见“UKey”一项）</translation>
    </message>
    <message>
        <source>%1: a record on this host but no application on the token, so cannot log in with the token</source>
        <translation>%1：本机有记录但 UKey 上没有应用，因此无法用 UKey 登录</translation>
    </message>
    <message>
        <source>%1: an application on the token but no record on this host, so cannot log in, and the token refuses new enrolments</source>
        <translation>%1：UKey 上有应用但本机没有记录，因此无法登录，而且 UKey 会拒绝新的注册</translation>
    </message>
    <message>
        <source>nobody is enrolled</source>
        <translation>没有人注册</translation>
    </message>
    <message>
        <source>each enrolment has its record and its application: %1</source>
        <translation>每个注册都有记录和应用：%1</translation>
    </message>
    <message>
        <source>clear the token with ukeyctl reset, then enrol its users again.</source>
        <translation>用 ukeyctl reset 清空 UKey，然后重新注册其用户。</translation>
    </message>
    <message>
        <source>clear it with %1, then enrol %2 again (ukeyctl enroll %2).</source>
        <translation>用 %1 清除，然后重新注册 %2（ukeyctl enroll %2）。</translation>
    </message>
    <message>
        <source>clear them with %1, then enrol each again (ukeyctl enroll USER).</source>
        <translation>用 %1 清除，然后逐个重新注册（ukeyctl enroll USER）。</translation>
    </message>
    <message>
        <source> and </source>
        <comment>joins commands</comment>
        <translation> 和 </translation>
    </message>
    <message>
        <source>; </source>
        <comment>joins findings</comment>
        <translation>；</translation>
    </message>
    <message>
        <source>%1 contains en_US</source>
        <translation>%1 含有 en_US</translation>
    </message>
    <message>
        <source>neither %1 nor %2 in %3 contains en_US</source>
        <translation>%3 中的 %1 和 %2 都不含 en_US</translation>
    </message>
    <message>
        <source>Chinese prompts: %1</source>
        <translation>中文提示：%1</translation>
    </message>
    <message>
        <source>English prompts: %1</source>
        <translation>英文提示：%1</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>problem</source>
        <translation>有问题</translation>
    </message>
    <message>
        <source>cannot tell</source>
        <translation>无法判断</translation>
    </message>
    <message>
        <source>%1: %2 — %3</source>
        <comment>check: verdict — finding</comment>
        <translation>%1：%2 — %3</translation>
    </message>
    <message>
        <source>  fix: %1</source>
        <translation>  修复：%1</translation>
    </message>
    <message>
        <source>it is too short for an ELF header</source>
        <translation>它太短，放不下 ELF 头</translation>
    </message>
    <message>
        <source>its program headers have an unexpected size</source>
        <translation>它的程序头大小不符合预期</translation>
    </message>
    <message>
        <source>its program headers are cut off</source>
        <translation>它的程序头被截断了</translation>
    </message>
    <message>
        <source>it cannot be read: %1</source>
        <translation>无法读取它：%1</translation>
    </message>
    <message>
        <source>it is not an ELF file</source>
        <translation>它不是 ELF 文件</translation>
    </message>
    <message>
        <source>it is an ELF file of the other byte order</source>
        <translation>它是另一种字节序的 ELF 文件</translation>
    </message>
    <message>
        <source>its ELF class is unknown</source>
        <translation>它的 ELF 类别未知</translation>
    </message>
    <message>
        <source>32-bit</source>
        <translation>32 位</translation>
    </message>
    <message>
        <source>64-bit</source>
        <translation>64 位</translation>
    </message>
    <message>
        <source>unknown-class</source>
        <translation>未知位数</translation>
    </message>
    <message>
        <source>machine %1</source>
        <translation>机器类型 %1</translation>
    </message>
    <message>
        <source>is not well-formed (line %1: %2): the bus ignores it</source>
        <translation>格式不正确（第 %1 行：%2）：总线会忽略它</translation>
    </message>
    <message>
        <source>does not let root own %1</source>
        <translation>不允许 root 持有 %1</translation>
    </message>
    <message>
        <source>does not let root call %1</source>
        <translation>不允许 root 调用 %1</translation>
    </message>
    <message>
        <source>the system bus cannot be reached</source>
        <translation>无法连接系统总线</translation>
    </message>
    <message>
        <source>nothing owns %1 on the system bus</source>
        <translation>系统总线上没有进程持有 %1</translation>
    </message>
    <message>
        <source>the daemon owns %1 on the system bus (pid %2)</source>
        <translation>守护进程在系统总线上持有 %1（pid %2）</translation>
    </message>
    <message>
        <source>%1 went unanswered: %2</source>
        <translation>%1 没有得到应答：%2</translation>
    </message>
    <message>
        <source>systemctl show %1 failed: %2</source>
        <translation>systemctl show %1 失败：%2</translation>
    </message>
    <message>
        <source>the journal cannot be read: %1</source>
        <translation>无法读取日志：%1</translation>
    </message>
    <message>
        <source>cannot be read: %1</source>
        <translation>无法读取：%1</translation>
    </message>
    <message>
        <source>owner uid %1, mode %2</source>
        <translation>属主 uid %1，权限 %2</translation>
    </message>
    <message>
        <source>PID %1 (%2)</source>
        <translation>PID %1（%2）</translation>
    </message>
    <message>
        <source>cannot enter the daemon&apos;s namespaces: %1</source>
        <translation>无法进入守护进程的命名空间：%1</translation>
    </message>
    <message>
        <source>%1 failed with code %2 (0x%3)</source>
        <translation>%1 失败，错误码 %2（0x%3）</translation>
    </message>
    <message>
        <source>the test-load cannot start: %1</source>
        <translation>无法启动试加载：%1</translation>
    </message>
    <message>
        <source>did not return within %1 s</source>
        <translation>在 %1 秒内没有返回</translation>
    </message>
    <message>
        <source>crashed the test-load (signal %1)</source>
        <translation>导致试加载崩溃（信号 %1）</translation>
    </message>
    <message>
        <source>the test-load ended with exit status %1</source>
        <translation>试加载以退出状态 %1 结束</translation>
    </message>
    <message>
        <source>an administrator masked it: run systemctl unmask %1, then %2.</source>
        <translation>这是管理员屏蔽的：运行 systemctl unmask %1，然后运行 %2。</translation>
    </message>
    <message>
        <source>no capabilities</source>
        <translation>无 capabilities</translation>
    </message>
    <message>
        <source>capabilities %1</source>
        <translation>带有 capabilities %1</translation>
    </message>
    <message>
        <source>no new privileges</source>
        <translation>不能获得新权限（no new privileges）</translation>
    </message>
    <message>
        <source>new privileges allowed</source>
        <translation>可以获得新权限</translation>
    </message>
    <message>
        <source>a seccomp filter</source>
        <translation>有 seccomp 过滤器</translation>
    </message>
    <message>
        <source>no seccomp filter</source>
        <translation>没有 seccomp 过滤器</translation>
    </message>
    <message>
        <source>landlock not to be seen without systemd&apos;s journal</source>
        <translation>没有 systemd 日志，看不到 landlock 的情况</translation>
    </message>
    <message>
        <source>landlock unknown (the journal has no start line of it)</source>
        <translation>landlock 情况未知（日志中没有该进程的启动记录）</translation>
    </message>
    <message>
        <source>without %1: %2 (nothing to mend here)</source>
        <translation>未使用 %1：%2（这里无需修复）</translation>
    </message>
    <message>
        <source>not fully confined: %1</source>
        <translation>未完全受限：%1</translation>
    </message>
    <message>
        <source>the daemon could not confine the token library&apos;s process: mend that (journalctl -u %1 -b), then run %2.</source>
        <translation>守护进程未能限制 UKey 库进程：排除该问题（见 journalctl -u %1 -b），然后运行 %2。</translation>
    </message>
    <message>
        <source>the daemon starts no process for the token library: %1</source>
        <translation>守护进程不为 UKey 库启动进程：%1</translation>
    </message>
    <message>
        <source>start the daemon as its unit does (it needs CAP_SETUID and CAP_SETGID to give the token library a user of its own): %1.</source>
        <translation>按其单元的方式启动守护进程（它需要 CAP_SETUID 和 CAP_SETGID 才能让 UKey 库以自己的用户运行）：%1。</translation>
    </message>
    <message>
        <source>process %1 (%2) holds %3: %4</source>
        <translation>进程 %1（%2）持有 %3：%4</translation>
    </message>
    <message>
        <source>process %1 runs with %2</source>
        <translation>进程 %1 的限制不全：%2</translation>
    </message>
    <message>
        <source>the token library&apos;s process could not confine itself: read why in journalctl -u %1 -b, mend that, then run %2.</source>
        <translation>UKey 库进程未能限制自身：在 journalctl -u %1 -b 中查看原因并排除，然后运行 %2。</translation>
    </message>
    <message>
        <source>the daemon is not running, so no process holds the token library (the token library check test-loaded it)</source>
        <translation>守护进程未运行，因此没有进程持有 UKey 库（“UKey 库”检查已试加载过它）</translation>
    </message>
    <message>
        <source>the daemon does not use %1 (see token library and entry points), so no process holds it</source>
        <translation>守护进程不使用 %1（见“UKey 库”和“入口函数”检查），因此没有进程持有它</translation>
    </message>
    <message>
        <source>no process holds the token library now; the daemon starts one at its next token call</source>
        <translation>目前没有进程持有 UKey 库；守护进程下一次调用 UKey 时会启动一个</translation>
    </message>
    <message>
        <source>between calls</source>
        <translation>两次调用之间</translation>
    </message>
    <message>
        <source>%1 stalled once</source>
        <translation>%1 卡住 1 次</translation>
    </message>
    <message>
        <source>%1 stalled %2 times</source>
        <translation>%1 卡住 %2 次</translation>
    </message>
    <message>
        <source>%1: the process died (%2) once</source>
        <translation>%1：进程意外终止（%2）1 次</translation>
    </message>
    <message>
        <source>%1: the process died (%2) %3 times</source>
        <translation>%1：进程意外终止（%2）%3 次</translation>
    </message>
    <message>
        <source>%1 answered malformed once</source>
        <translation>%1 返回格式错误的应答 1 次</translation>
    </message>
    <message>
        <source>%1 answered malformed %2 times</source>
        <translation>%1 返回格式错误的应答 %2 次</translation>
    </message>
    <message>
        <source>the vendor&apos;s token library crashes: update or reinstall it and try the token on another USB port; %1 starts afresh (and ends a back-off).</source>
        <translation>厂商的 UKey 库会崩溃：更新或重新安装该库，并把 UKey 插到另一个 USB 接口上试试；%1 会重新开始（也会结束暂停期）。</translation>
    </message>
    <message>
        <source>the vendor&apos;s token library stalls or crashes in %1: update or reinstall it and try the token on another USB port; %2 starts afresh (and ends a back-off).</source>
        <translation>厂商的 UKey 库在 %1 中卡住或崩溃：更新或重新安装该库，并把 UKey 插到另一个 USB 接口上试试；%2 会重新开始（也会结束暂停期）。</translation>
    </message>
    <message>
        <source>, </source>
        <comment>joins items of a list</comment>
        <translation>、</translation>
    </message>
    <message>
        <source>%1 is stopping (%2); run ukeyctl doctor again in a moment</source>
        <translation>%1 正在停止（%2）；请稍后再运行 ukeyctl doctor</translation>
    </message>
    <message>
        <source>%1 is stopping (%2, for %3 s); run ukeyctl doctor again in a moment</source>
        <translation>%1 正在停止（%2，已 %3 秒）；请稍后再运行 ukeyctl doctor</translation>
    </message>
    <message>
        <source>%1 has been stopping for %2 s (%3), longer than its stop takes: it is stuck in its stop; %4</source>
        <translation>%1 已停止了 %2 秒（%3），超过正常停止所需的时间：它卡在了停止过程中；%4</translation>
    </message>
    <message>
        <source>end it with systemctl kill --signal=SIGKILL %1, then run %2.</source>
        <translation>用 systemctl kill --signal=SIGKILL %1 结束它，然后运行 %2。</translation>
    </message>
    <message>
        <source>loading %1: %2 %3</source>
        <translation>加载 %1 时：%2 %3</translation>
    </message>
    <message>
        <source>%1 (at %2)</source>
        <translation>%1（于 %2）</translation>
    </message>
    <message>
        <source>%1 (last at %2)</source>
        <translation>%1（最近一次于 %2）</translation>
    </message>
    <message>
        <source>in this boot the token library&apos;s process failed: %1</source>
        <translation>本次开机以来，UKey 库进程出过故障：%1</translation>
    </message>
    <message>
        <source>1 failure in this boot was of %1 as it was before it changed at %2</source>
        <translation>本次开机以来有 1 次故障发生在 %1 于 %2 更换之前，属于旧的库</translation>
    </message>
    <message>
        <source>%1 failures in this boot were of %2 as it was before it changed at %3</source>
        <translation>本次开机以来有 %1 次故障发生在 %2 于 %3 更换之前，属于旧的库</translation>
    </message>
    <message>
        <source>the back-off of %1 s after %2 failures is over</source>
        <translation>%2 次故障之后的 %1 秒暂停期已经结束</translation>
    </message>
    <message>
        <source>after %1 failures within %2 s the daemon starts no process for the token library until %3: until then every token call fails at once</source>
        <translation>%2 秒内出现 %1 次故障后，守护进程在 %3 之前不再为 UKey 库启动进程：在此之前每次 UKey 调用都会立即失败</translation>
    </message>
    <message>
        <source>did not return within %1 s, and its process did not end within %2 s when killed</source>
        <translation>在 %1 秒内没有返回，被强制结束后其进程在 %2 秒内也没有退出</translation>
    </message>
    <message>
        <source>ended by an empty name</source>
        <translation>以空名称结尾</translation>
    </message>
    <message>
        <source>without the final empty name</source>
        <translation>没有结尾的空名称</translation>
    </message>
    <message>
        <source>sized with the final NUL</source>
        <translation>长度含结尾的 NUL</translation>
    </message>
    <message>
        <source>sized without the final NUL</source>
        <translation>长度不含结尾的 NUL</translation>
    </message>
    <message>
        <source>sized 0 when empty</source>
        <translation>为空时长度为 0</translation>
    </message>
    <message>
        <source>sized otherwise</source>
        <translation>长度另有算法</translation>
    </message>
    <message>
        <source>not seen yet</source>
        <translation>尚未见到</translation>
    </message>
    <message>
        <source>a short buffer refused with %1</source>
        <translation>缓冲区不够大时以 %1 拒绝</translation>
    </message>
    <message>
        <source>DEVINFO %1 bytes written, 32-bit ULONG, name lists %2</source>
        <translation>DEVINFO 写入 %1 字节，32 位 ULONG，名称列表%2</translation>
    </message>
    <message>
        <source>install the vendor&apos;s library built for this system&apos;s 32-bit ULONG (GM/T 0016&apos;s ULONG is 32 bits), then run %1.</source>
        <translation>安装厂商按本系统 32 位 ULONG 构建的库（GM/T 0016 的 ULONG 为 32 位），然后运行 %1。</translation>
    </message>
    <message>
        <source>%1 lays out DEVINFO with natural alignment: %2; the driver cannot authenticate to the token with it</source>
        <translation>%1 按自然对齐布局 DEVINFO：%2；驱动无法用它向 UKey 进行设备认证</translation>
    </message>
    <message>
        <source>install a library built for the byte-packed DEVINFO record (ask the vendor for it), then run %1.</source>
        <translation>安装按字节紧凑排列的 DEVINFO 结构构建的库（向厂商索取），然后运行 %1。</translation>
    </message>
    <message>
        <source>%1; as the daemon&apos;s helper saw it: %2</source>
        <translation>%1；守护进程的辅助进程测得：%2</translation>
    </message>
    <message>
        <source>enrolment on this token is refused while they are there, and a reset deletes them as well</source>
        <translation>只要它们还在，这个 UKey 上的注册就会被拒绝，而重置也会把它们一并删除</translation>
    </message>
    <message>
        <source>%1 (an enrolment was refused for them at %2: %3)</source>
        <translation>%1（%2 曾因它们拒绝了一次注册：%3）</translation>
    </message>
    <message>
        <source>the token holds applications that name no user: %1; %2</source>
        <translation>UKey 上有不对应任何用户的应用：%1；%2</translation>
    </message>
    <message>
        <source>%1 is built for a 64-bit ULONG: %2 wrote 8 bytes where this system&apos;s ULONG has 4; the driver does not use it</source>
        <translation>%1 是按 64 位 ULONG 构建的：%2 写入了 8 字节，而本系统的 ULONG 只有 4 字节；驱动不使用它</translation>
    </message>
    <message>
        <source>as root</source>
        <translation>以 root 身份</translation>
    </message>
    <message>
        <source>%1, loaded as the unit&apos;s helper loads it (%2, no capabilities)</source>
        <translation>%1，已按单元的辅助进程的方式加载（%2，无 capabilities）</translation>
    </message>
    <message>
        <source>%1, loaded as the unit&apos;s helper loads it (%2, no writable executable memory, no capabilities)</source>
        <translation>%1，已按单元的辅助进程的方式加载（%2，无可写可执行内存，无 capabilities）</translation>
    </message>
    <message>
        <source>cannot take the token library&apos;s user: %1</source>
        <translation>无法切换到 UKey 库的用户：%1</translation>
    </message>
    <message>
        <source>it may write whatever the user %1 may, which is nothing of the daemon&apos;s</source>
        <translation>它只能写用户 %1 可写的内容，守护进程的东西一样也没有</translation>
    </message>
    <message>
        <source>it may open sockets of every family the unit allows (unix and netlink)</source>
        <translation>它可以打开单元允许的所有协议族的套接字（unix 和 netlink）</translation>
    </message>
    <message>
        <source>nothing of the daemon&apos;s, which the user %1 cannot reach</source>
        <translation>守护进程的东西都不受影响，用户 %1 无法触及</translation>
    </message>
    <message>
        <source>without %1, which this kernel does not have (an older kernel: nothing to mend here): %2</source>
        <translation>没有 %1，此内核不具备它（较旧的内核：此处无需修复）：%2</translation>
    </message>
    <message>
        <source>with the process running as root, this leaves the daemon&apos;s files open to it</source>
        <translation>由于该进程以 root 身份运行，守护进程的文件对它敞开</translation>
    </message>
    <message>
        <source>process %1 runs as root: the token library can read the records and /etc/shadow, and write and signal what landlock does not keep from it</source>
        <translation>进程 %1 以 root 身份运行：UKey 库可以读取记录和 /etc/shadow，并可写入、发信号给 landlock 未能阻止的对象</translation>
    </message>
    <message>
        <source>create the token library&apos;s user (systemd-sysusers %1, or reinstall the package), then run %2.</source>
        <translation>创建 UKey 库的用户（systemd-sysusers %1，或重新安装软件包），然后运行 %2。</translation>
    </message>
    <message>
        <source>user %1</source>
        <translation>用户 %1</translation>
    </message>
    <message>
        <source>%1; the token library was refused what it tried (the daemon&apos;s journal): %2</source>
        <translation>%1；UKey 库所尝试的操作被拒绝（据守护进程的日志）：%2</translation>
    </message>
    <message>
        <source>the token library needs what its process does not allow: ask its vendor for one that reaches the token without it, or plug in the token if it is missing.</source>
        <translation>UKey 库需要其进程不允许的操作：请向其供应商索取无需该操作即可访问 UKey 的版本；若 UKey 未插入，请插入 UKey。</translation>
    </message>
    <message>
        <source>this system has no group %1: the token library&apos;s process can open no token</source>
        <translation>本系统没有 %1 组：UKey 库进程无法打开任何 UKey</translation>
    </message>
    <message>
        <source>reinstall the package, which makes the group, then run udevadm trigger --subsystem-match=usb --subsystem-match=hidraw and %1.</source>
        <translation>重新安装软件包（它会创建该组），然后运行 udevadm trigger --subsystem-match=usb --subsystem-match=hidraw 和 %1。</translation>
    </message>
    <message>
        <source>no device node is open to the group %1 now (a token plugged in gets one)</source>
        <translation>目前没有对 %1 组开放的设备节点（插入 UKey 后会有）</translation>
    </message>
    <message>
        <source>the token library&apos;s process (group %1) may open %2</source>
        <translation>UKey 库进程（%1 组）可以打开 %2</translation>
    </message>
    <message>
        <source>the test-load ended before it was read</source>
        <translation>试加载在读取之前就结束了</translation>
    </message>
    <message>
        <source>the token library did not tell it (SKF_GetPINInfo)</source>
        <translation>UKey 库没有给出（SKF_GetPINInfo）</translation>
    </message>
    <message>
        <source>its application was not asked</source>
        <translation>未询问其应用</translation>
    </message>
    <message>
        <source>tries left unknown: %1</source>
        <translation>剩余尝试次数未知：%1</translation>
    </message>
    <message>
        <source>the token&apos;s PIN is locked: wrong passwords used up its %1 tries, and even the right password is refused</source>
        <translation>UKey 的 PIN 已锁定：错误密码用完了全部 %1 次尝试，连正确的密码也会被拒绝</translation>
    </message>
    <message>
        <source>only 1 of %1 tries left: one more wrong password locks the PIN</source>
        <translation>%1 次尝试只剩 1 次：再输错一次密码 PIN 就会锁定</translation>
    </message>
    <message>
        <source>only %1 of %2 tries left: %1 more wrong passwords lock the PIN</source>
        <translation>%2 次尝试只剩 %1 次：再输错 %1 次密码 PIN 就会锁定</translation>
    </message>
    <message>
        <source>%1 of %2 tries left</source>
        <translation>%2 次尝试还剩 %1 次</translation>
    </message>
    <message>
        <source>enrol %1 again: ukeyctl delete %1, then ukeyctl enroll %1 (a new password of 6 to 20 characters).</source>
        <translation>重新注册 %1：先 ukeyctl delete %1，再 ukeyctl enroll %1（新密码，6 到 20 个字符）。</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>%1: %2, so %1 cannot log in with the token</source>
        <translation>%1：%2，因此 %1 无法用 UKey 登录</translation>
    </message>
    <message>
        <source>the token library told %1 tries left of %2</source>
        <translation>UKey 库给出的剩余次数为 %1，总次数为 %2</translation>
    </message>
    <message>
        <source>the token library&apos;s checks need root: run ukeyctl doctor as root to test-load %1</source>
        <translation>UKey 库的检查需要 root：以 root 运行 ukeyctl doctor 才会试加载 %1</translation>
    </message>
    <message>
        <source>the token library&apos;s checks need root (see token library)</source>
        <translation>UKey 库的检查需要 root（见“UKey 库”）</translation>
    </message>
    <message>
        <source>the token library&apos;s checks need root (see token library), so the token is not looked for</source>
        <translation>UKey 库的检查需要 root（见“UKey 库”），因此未查找 UKey</translation>
    </message>
    <message>
        <source>the daemon is not running, so no process holds the token library</source>
        <translation>守护进程未运行，因此没有进程持有 UKey 库</translation>
    </message>
</context>
<context>
    <name>grant_device</name>
    <message>
        <source>%1 needs VVVV:PPPP, the USB device&apos;s vendor and product ids (lsusb shows them)</source>
        <translation>%1 需要 VVVV:PPPP，即 USB 设备的厂商号和产品号（lsusb 会显示）</translation>
    </message>
    <message>
        <source>%1 takes one VVVV:PPPP, got also &apos;%2&apos;</source>
        <translation>%1 只接受一个 VVVV:PPPP，却还得到了 &apos;%2&apos;</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not VVVV:PPPP: four hexadecimal digits each, as lsusb shows them</source>
        <translation>&apos;%1&apos; 不是 VVVV:PPPP：两边各为四位十六进制数字，与 lsusb 显示的一样</translation>
    </message>
    <message>
        <source>grant-device: take the device&apos;s line away</source>
        <translation>grant-device：删除该设备的那一行</translation>
    </message>
    <message>
        <source>grant-device: grant a keyboard, a hub, storage or a network adapter all the same</source>
        <translation>grant-device：即使是键盘、集线器、存储设备或网卡也照样授予</translation>
    </message>
    <message>
        <source>give the USB device VVVV:PPPP to the token library as a token</source>
        <translation>把 USB 设备 VVVV:PPPP 作为 UKey 交给 UKey 库</translation>
    </message>
    <message>
        <source>For a token that the package&apos;s list does not name: writes the line that tags the
device with those vendor and product ids (lsusb shows them) to
/etc/udev/rules.d/59-lirn-ukey-token.rules, or keeps it if it is there, has udev
read its rules again and applies them to such a device plugged in, whose event
makes the daemon look for the token again. With --remove, takes the line away and
gives the device&apos;s nodes back. Refuses a device with a keyboard, hub, storage or
network interface unless --force is given: the token library could then read what
is typed, reset the devices behind a hub, read disks or send packets. Root only;
ukeyctl doctor lists the devices that could be the token.
</source>
        <translation>用于软件包列表中没有的 UKey：把标记厂商号和产品号为这两个值（lsusb 会显示）的设备的那一行
写入 /etc/udev/rules.d/59-lirn-ukey-token.rules（已有则保留），让 udev 重新读取
规则，并把规则应用到已插入的此类设备；该设备的事件会让守护进程重新查找 UKey。
使用 --remove 时删除这一行，并交还该设备的设备节点。对带有键盘、集线器、存储或
网络接口的设备，除非给出 --force，否则拒绝：否则 UKey 库就能读取键入的内容、重置
集线器后面的设备、读取磁盘或发送网络包。仅限 root；ukeyctl doctor 会列出可能是
UKey 的设备。
</translation>
    </message>
    <message>
        <source>if it is the token, grant it to the token library: %1.</source>
        <translation>如果它就是 UKey，请把它授予 UKey 库：%1。</translation>
    </message>
    <message>
        <source>grant the one that is the token to the token library: %1.</source>
        <translation>请把其中是 UKey 的那个授予 UKey 库：%1。</translation>
    </message>
    <message>
        <source> or </source>
        <comment>between two commands</comment>
        <translation> 或 </translation>
    </message>
    <message>
        <source>%1; USB devices that could be the token are not given to the token library: %2</source>
        <translation>%1；以下可能是 UKey 的 USB 设备未交给 UKey 库：%2</translation>
    </message>
    <message>
        <source>%1 has a keyboard interface: the token library could read what is typed; nodes of a boot keyboard never join the group, whatever the tag</source>
        <translation>%1 带有键盘接口：UKey 库将能读取键入的内容；无论是否标记，引导键盘的设备节点都不会加入该组</translation>
    </message>
    <message>
        <source>%1 is a hub: the token library could reset or power off its ports and every device behind them</source>
        <translation>%1 是集线器：UKey 库将能重置或关闭其端口及其后面的所有设备</translation>
    </message>
    <message>
        <source>%1 has a storage interface: the token library could read and write the disk&apos;s blocks</source>
        <translation>%1 带有存储接口：UKey 库将能读写磁盘的数据块</translation>
    </message>
    <message>
        <source>%1 has a network interface: the token library could send packets past the daemon&apos;s network fence</source>
        <translation>%1 带有网络接口：UKey 库将能绕过守护进程的网络限制发送网络包</translation>
    </message>
    <message>
        <source>larger than 1 MiB</source>
        <translation>大于 1 MiB</translation>
    </message>
    <message>
        <source>cannot create %1</source>
        <translation>无法创建 %1</translation>
    </message>
    <message>
        <source>%1 could not be run: %2</source>
        <translation>无法运行 %1：%2</translation>
    </message>
    <message>
        <source>%1 did not finish</source>
        <translation>%1 未能结束</translation>
    </message>
    <message>
        <source>%1 failed: %2</source>
        <translation>%1 失败：%2</translation>
    </message>
    <message>
        <source>bus %1 device %2</source>
        <translation>总线 %1 设备 %2</translation>
    </message>
    <message>
        <source>only root may grant a device to the token library (it writes %1)</source>
        <translation>只有 root 才能把设备授予 UKey 库（它会写入 %1）</translation>
    </message>
    <message>
        <source>%1. Nothing was changed; if it is the token all the same, give --force.</source>
        <translation>%1。没有做任何更改；如果它确实是 UKey，请加上 --force。</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>%1 is not granted in %2; nothing was changed</source>
        <translation>%1 在 %2 中没有被授予；没有做任何更改</translation>
    </message>
    <message>
        <source>%1 is no longer granted to the token library</source>
        <translation>%1 不再授予 UKey 库</translation>
    </message>
    <message>
        <source>%1 was granted to the token library already</source>
        <translation>%1 早已授予 UKey 库</translation>
    </message>
    <message>
        <source>%1 is granted to the token library</source>
        <translation>%1 已授予 UKey 库</translation>
    </message>
    <message>
        <source>cannot write %1: %2; nothing was changed</source>
        <translation>无法写入 %1：%2；没有做任何更改</translation>
    </message>
    <message>
        <source>%1 (%2), but udev has not read it: %3</source>
        <translation>%1（%2），但 udev 没有读取它：%3</translation>
    </message>
    <message>
        <source>%1 (%2); no such device is plugged in now: udev applies it when one is</source>
        <translation>%1（%2）；现在没有插入这样的设备：插入时 udev 会应用它</translation>
    </message>
    <message>
        <source>%1 (%2), but udev has not applied it to the device plugged in: %3</source>
        <translation>%1（%2），但 udev 没有把它应用到已插入的设备：%3</translation>
    </message>
    <message>
        <source>%1 (%2); udev has applied it to the device plugged in (%3), and the daemon looks for the token again</source>
        <translation>%1（%2）；udev 已把它应用到已插入的设备（%3），守护进程会重新查找 UKey</translation>
    </message>
</context>
<context>
    <name>usage</name>
    <message>
        <source>Exit status: 0 success; 1 refused or failed (no token, wrong password, denied by the
bus policy, ...); 2 usage error; 3 daemon not running or no answer within the timeout.
</source>
        <translation>退出状态：0 成功；1 被拒绝或失败（没有 UKey、密码错误、被总线策略拒绝等）；
2 用法错误；3 守护进程未运行，或在超时时间内没有应答。
</translation>
    </message>
    <message>
        <source>--timeout needs a whole number of seconds from 1 to %1, not &apos;%2&apos;</source>
        <translation>--timeout 需要 1 到 %1 之间的整数秒数，而不是 &apos;%2&apos;</translation>
    </message>
    <message>
        <source>%1 does not apply to %2</source>
        <translation>%1 不适用于 %2</translation>
    </message>
    <message>
        <source>%1 takes no argument, got &apos;%2&apos;</source>
        <translation>%1 不接受参数，却得到了 &apos;%2&apos;</translation>
    </message>
    <message>
        <source>%1 needs a USER</source>
        <translation>%1 需要一个 USER（用户名）</translation>
    </message>
    <message>
        <source>%1 takes one USER, got also &apos;%2&apos;</source>
        <translation>%1 只接受一个 USER，却还得到了 &apos;%2&apos;</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a user name (empty, &apos;.&apos;, &apos;..&apos; or with &apos;/&apos;)</source>
        <translation>&apos;%1&apos; 不是用户名（为空、是 &apos;.&apos; 或 &apos;..&apos;，或含有 &apos;/&apos;）</translation>
    </message>
    <message>
        <source>usage: %1</source>
        <translation>用法：%1</translation>
    </message>
    <message>
        <source>Client of the UKey driver daemon (com.lirn.ukeyvevovodriver on the system bus):
it drives the same dialogues as the host authentication framework.
</source>
        <translation>UKey 驱动守护进程（系统总线上的 com.lirn.ukeyvevovodriver）的客户端：
它以与主机认证框架相同的方式与守护进程交互。
</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>命令：</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>选项：</translation>
    </message>
    <message>
        <source>wait at most this long for each answer of the daemon (default 30)</source>
        <translation>守护进程每次应答的最长等待时间（默认 30）</translation>
    </message>
    <message>
        <source>enroll, verify: read the password as one line of standard input</source>
        <translation>enroll、verify：从标准输入读取一行作为密码</translation>
    </message>
    <message>
        <source>show every call to the daemon and every signal it sends</source>
        <translation>显示对守护进程的每次调用和它发出的每个信号</translation>
    </message>
    <message>
        <source>show this help; &apos;ukeyctl COMMAND --help&apos; shows a command&apos;s help</source>
        <translation>显示本帮助；&apos;ukeyctl COMMAND --help&apos; 显示某个命令的帮助</translation>
    </message>
    <message>
        <source>show the version</source>
        <translation>显示版本</translation>
    </message>
    <message>
        <source>Only root may use the daemon: the bus policy refuses every other user.
</source>
        <translation>只有 root 可以使用守护进程：总线策略会拒绝其他所有用户。
</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>没有指定命令</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;</source>
        <translation>未知命令 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>%1.</source>
        <comment>a command&apos;s summary as a sentence</comment>
        <translation>%1。</translation>
    </message>
    <message>
        <source>whether the daemon runs, whether a token is plugged in, and its label</source>
        <translation>守护进程是否在运行，是否插入了 UKey，以及它的标签</translation>
    </message>
    <message>
        <source>Exits 1 when no token is plugged in.
</source>
        <translation>未插入 UKey 时退出状态为 1。
</translation>
    </message>
    <message>
        <source>enrol USER with a new password (6 to 20 characters) as PIN on the token</source>
        <translation>为 USER 注册，把新密码（6 到 20 个字符）设为 UKey 上的 PIN</translation>
    </message>
    <message>
        <source>Shows the daemon&apos;s prompt and reads the password without echo from the terminal,
twice, or once from standard input with --password-stdin. The token takes one
enrolment: the daemon refuses (subcode 2) when it already holds one or USER is
already enrolled on this host.
</source>
        <translation>显示守护进程的提示，从终端无回显地读取两次密码，或用 --password-stdin 从标准
输入读取一次。UKey 只能容纳一个注册：UKey 上已有注册或 USER 已在本机注册时，
守护进程会拒绝（subcode 2）。
</translation>
    </message>
    <message>
        <source>check a password against USER&apos;s PIN on the token</source>
        <translation>用 UKey 上 USER 的 PIN 核对密码</translation>
    </message>
    <message>
        <source>the features enrolled for USER, one a line</source>
        <translation>USER 已注册的特征，每行一个</translation>
    </message>
    <message>
        <source>Exits 1 when USER has none.
</source>
        <translation>USER 没有注册时退出状态为 1。
</translation>
    </message>
    <message>
        <source>delete USER&apos;s enrolment, on the token and on this host</source>
        <translation>删除 USER 的注册（UKey 上和本机上）</translation>
    </message>
    <message>
        <source>Other users&apos; enrolments stay.
</source>
        <translation>其他用户的注册保持不变。
</translation>
    </message>
    <message>
        <source>delete every enrolment, on the token and on this host</source>
        <translation>删除所有注册（UKey 上和本机上）</translation>
    </message>
    <message>
        <source>Asks for confirmation on standard input unless --yes is given.
</source>
        <translation>除非给出 --yes，否则会在标准输入上请求确认。
</translation>
    </message>
    <message>
        <source>check everything the token login depends on, and say how to mend what is wrong</source>
        <translation>检查 UKey 登录所依赖的一切，并说明如何修复出错之处</translation>
    </message>
    <message>
        <source>Checks, in order, the daemon&apos;s unit, the bus policy, the token library, its entry
points, the daemon&apos;s journal, the token, the presence marker, the framework&apos;s
database, the data directory, the enrolments and the prompt language. Prints one
line per check, ok, problem or cannot tell, and for a problem the fix; with --json,
one object per check (name, verdict, detail, fix). Needs no running daemon, changes
nothing and asks for no password. Exits 0 when no check found a problem, 1 otherwise.
</source>
        <translation>依次检查守护进程的单元、总线策略、UKey 库及其入口函数、守护进程的日志、UKey、
在位标记、框架数据库、数据目录、注册记录和提示语言。每项检查输出一行：正常、
有问题或无法判断，有问题时附上修复方法；使用 --json 时每项检查输出一个对象
（name、verdict、detail、fix，供程序读取，始终为英文）。不需要守护进程在运行，
不做任何改动，也不询问密码。没有发现问题时退出状态为 0，否则为 1。
</translation>
    </message>
    <message>
        <source>Try &apos;ukeyctl --help&apos;.</source>
        <translation>请尝试 &apos;ukeyctl --help&apos;。</translation>
    </message>
    <message>
        <source>Shows the daemon&apos;s prompt and reads the password without echo from the terminal,
or from standard input with --password-stdin. Exits 1 on a wrong password, saying
how many tries the PIN has left: every wrong password spends one, and the right
one gives them back. Exits 4 when the wrong passwords have locked the PIN, which
then refuses even the right one; the way back is to enrol USER again (ukeyctl
delete USER, then ukeyctl enroll USER).
</source>
        <translation>显示守护进程的提示，从终端无回显地读取密码，或用 --password-stdin 从标准输入
读取。密码错误时退出状态为 1，并说明 PIN 还剩几次尝试：每输错一次用掉一次，输对
一次则全部恢复。错误密码锁定了 PIN 时退出状态为 4，此后连正确的密码也会被拒绝；
恢复的办法是重新注册 USER（先 ukeyctl delete USER，再 ukeyctl enroll USER）。
</translation>
    </message>
    <message>
        <source>reset, check-library: do not ask for confirmation</source>
        <translation>reset、check-library：不请求确认</translation>
    </message>
    <message>
        <source>doctor, check-library: the report as JSON, for scripts</source>
        <translation>doctor、check-library：以 JSON 输出报告，供脚本使用</translation>
    </message>
    <message>
        <source>check-library: the token library to check (default: the daemon&apos;s)</source>
        <translation>check-library：要检查的 UKey 库（默认为守护进程使用的库）</translation>
    </message>
    <message>
        <source>--library needs a PATH</source>
        <translation>--library 需要一个 PATH</translation>
    </message>
    <message>
        <source>qualify a token library with a plugged-in token, call by call</source>
        <translation>用已插入的 UKey 逐个调用地检验 UKey 库</translation>
    </message>
    <message>
        <source>Runs, in the library&apos;s helper as the daemon starts it, every call the driver makes:
SKF_EnumDev with a small and a large buffer, SKF_ConnectDev, SKF_GetDevInfo, the
device authentication, and on a scratch application of its own (lirn-check-HEX)
SKF_CreateApplication, SKF_OpenApplication, SKF_VerifyPIN with the right PIN, a
wrong one and the right one again (SKF_GetPINInfo around them),
SKF_EnumApplication and SKF_DeleteApplication. Prints each call&apos;s code and time,
the quirks the driver meets and a verdict; with --json, all of it for a bug
report. Touches no other application, asks before it creates its own (unless
--yes) and deletes it on every way out; one left by an earlier run is deleted
and named. Runs beside the daemon; root only. The report holds no PIN.
Exits 0: works; 1: works, with quirks the driver meets; 2: does not work with
this driver; 3: no library, no token, a busy token, or not run.
</source>
        <translation>在该库的辅助进程中（与守护进程的启动方式相同）执行驱动会进行的每个调用：
SKF_EnumDev（小缓冲区和大缓冲区各一次）、SKF_ConnectDev、SKF_GetDevInfo、
设备认证，以及在它自己的临时应用（lirn-check-HEX）上的
SKF_CreateApplication、SKF_OpenApplication、SKF_VerifyPIN（正确 PIN、一次错误 PIN、
再次正确 PIN，前后各调用 SKF_GetPINInfo）、SKF_EnumApplication 和
SKF_DeleteApplication。输出每个调用的返回码和耗时、驱动能应对的特殊行为以及结论；
使用 --json 时输出全部内容，便于附在缺陷报告中。不会触碰其他应用，创建自己的应用前
会先询问（除非指定 --yes），并在任何退出路径上删除它；之前运行遗留的临时应用会被
删除并列出名称。与守护进程并行运行；仅限 root。报告中不含任何 PIN。
退出状态 0：可用；1：可用，驱动能应对其特殊行为；2：不能与本驱动配合使用；
3：没有库、没有 UKey、UKey 正忙或未运行。
</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>尊敬的用户</source>
        <translation>Dear user</translation>
    </message>
    <message>
        <source>数据恢复需要扫描你的硬盘信息，所以必须以管理员身份运行。&lt;br&gt;请以管理员身份打开软件！</source>
        <translation>To scan the disk for data recovery, &lt;br&gt;please run this program as administrator.</translation>
    </message>
    <message>
        <source>软件目前正在运行!</source>
        <translation>The program is already running!</translation>
    </message>
    <message>
        <source>&lt;B&gt;&lt;font color=&quot;#ffffff&quot;&gt; 版本:</source>
        <translation>&lt;B&gt;&lt;font color=&quot;#ffffff&quot;&gt; Current Version:</translation>
    </message>
    <message>
        <source>&lt;B&gt;&lt;font color=&quot;#ffffff&quot;&gt;</source>
        <translation>&lt;B&gt;&lt;font color=&quot;#ffffff&quot;&gt;</translation>
    </message>
    <message>
        <source>选择要恢复的文件所在位置:&lt;/B&gt;</source>
        <translation>Select the path where files lost:&lt;/B&gt;</translation>
    </message>
    <message>
        <source>请选择您遇到的问题</source>
        <translation>Please select your problem</translation>
    </message>
    <message>
        <source>(鼠标停留在功能按钮可查看详情)&lt;/B&gt;</source>
        <translation>(Move your mouse on the button to view details.)&lt;/B&gt;</translation>
    </message>
    <message>
        <source>正在努力搜索文件&lt;/B&gt;</source>
        <translation>Searching for files&lt;/B&gt;</translation>
    </message>
    <message>
        <source>&lt;B&gt;当前扫描的文件为&lt;/B&gt;</source>
        <translation>Scanning file&lt;/B&gt;</translation>
    </message>
    <message>
        <source>当前扫描的文件为</source>
        <translation>Current scanning file</translation>
    </message>
    <message>
        <source>选择恢复路径&lt;/B&gt;</source>
        <translation>Select the path to save files&lt;/B&gt;</translation>
    </message>
    <message>
        <source>正在努力恢复文件&lt;/B&gt;</source>
        <translation>Recovering files&lt;/B&gt;</translation>
    </message>
    <message>
        <source>当前恢复的文件为</source>
        <translation>Current recovering file</translation>
    </message>
    <message>
        <source>扫描结果&lt;/B&gt;			</source>
        <translation>Scan results&lt;/B&gt;			</translation>
    </message>
    <message>
        <source>小提示：经过回收站删除的文件，可能被系统重命名。</source>
        <translation>Tip: files deleted through the Recycle Bin may have been renamed by the system.</translation>
    </message>
    <message>
        <source>最后修改</source>
        <translation>Last modified</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>文件名</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>文件类型</source>
        <translation>File type</translation>
    </message>
</context>
<context>
    <name>KrAppStatus</name>
    <message>
        <source>:/images/%1/skin%2/</source>
        <translation>:/images/%1/skin%2/</translation>
    </message>
    <message>
        <source>:/images/%1/protected/</source>
        <translation>:/images/%1/protected/</translation>
    </message>
</context>
<context>
    <name>KrDeviceList</name>
    <message>
        <source>硬盘</source>
        <translation>Disk</translation>
    </message>
    <message>
        <source>分区</source>
        <translation> Partition</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>电脑中未发现可用移动存储设备，请插好存储设备。&lt;br&gt;如果是内存卡，请连接读卡器后再连接电脑，重新检测即可。&lt;br&gt;是否重新检测？</source>
        <translation>Available mobile storage device cannot be detected, please reconnect. For memory card, you may connect with a card reader to the PC. Try again now?</translation>
    </message>
</context>
<context>
    <name>KrSelectDevicePage</name>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>驱动号</source>
        <translation>Drives</translation>
    </message>
    <message>
        <source>描述</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Capacity</translation>
    </message>
    <message>
        <source>没有检测到设备！</source>
        <translation>No device detected!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warnning</translation>
    </message>
    <message>
        <source>请选择您要扫描的设备！</source>
        <translation>Select the device you want to scan</translation>
    </message>
    <message>
        <source>暂不支持此种分区模式，请尝试使用万能恢复！</source>
        <translation>The partition mode is not support, please try using Universal Restore!</translation>
    </message>
    <message>
        <source>选取设备(%1-%2)</source>
        <translation>Select the device (%1-%2)</translation>
    </message>
    <message>
        <source>&lt;a href=&quot;%1/software/contact/&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb&quot;&gt; 如需帮助，请联系我们获得7*24协助</source>
        <translation>&lt;a href=&quot;%1/software/contact/&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb&quot;&gt; Please contact us for help!</translation>
    </message>
</context>
<context>
    <name>KrWizardTitleBar</name>
    <message>
        <source>查看软件使用帮助（视频教程） &lt;br&gt; &lt;br&gt; </source>
        <translation>Help manual including video tutorials &lt;br&gt; &lt;br&gt; </translation>
    </message>
    <message>
        <source>&amp;bull; 软件使用向导式界面，即使您不是电脑高手，也可轻松使用! &lt;br&gt; </source>
        <translation>&amp;bull; Friendly wizard interface, safe and easy-to-use for beginners. &lt;br&gt;</translation>
    </message>
    <message>
        <source>&amp;bull; 我们为您准备了详细的视频教程，让您更能轻松上手! &lt;br&gt; </source>
        <translation>&amp;bull; Video tutorials, the easy way to learn how to recover! &lt;br&gt;</translation>
    </message>
    <message>
        <source>点击查看最新用户评价 &lt;br&gt; &lt;br&gt; </source>
        <translation>Click to view the latest reviews &lt;br&gt; &lt;br&gt; </translation>
    </message>
    <message>
        <source>&amp;bull; 用户的满意，是我们毕生追求 &lt;br&gt; </source>
        <translation>&amp;bull; User satisfaction is our pursuit &lt;br&gt;</translation>
    </message>
    <message>
        <source>&amp;bull; 所有用户评价均是真实信息，否则立刻奖励举报用户人民币壹万元&lt;br&gt; </source>
        <translation>Real customer reviews for reference!</translation>
    </message>
    <message>
        <source>%1/software/service</source>
        <translation>%1/software/service</translation>
    </message>
    <message>
        <source>%1/software/help/</source>
        <translation>%1/software/help/</translation>
    </message>
    <message>
        <source>%1/software/praise/</source>
        <translation>%1/software/praise/</translation>
    </message>
</context>
<context>
    <name>KrBottomBar</name>
    <message>
        <source>客服电话：400-000-0000  客服QQ 800000000</source>
        <translation>Phone: 400-000-0000  QQ: 800000000</translation>
    </message>
    <message>
        <source>客服电话：400-000-0001  客服QQ 800000001</source>
        <translation>Phone: 400-000-0001  QQ: 800000001</translation>
    </message>
    <message>
        <source>&lt;/B&gt;</source>
        <translation>&lt;/B&gt;</translation>
    </message>
    <message>
        <source>%1/software/qq/</source>
        <translation>%1/software/qq/</translation>
    </message>
    <message>
        <source>我们为您提供的不只是技术，更是服务！</source>
        <translation>Not Only Technology, But Great Service!</translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;br&gt;&amp;bull;如果您有任何疑问，请点击联系客服QQ;&lt;br&gt;</source>
        <translation>&lt;br&gt;&lt;br&gt;&amp;bull;Any problem please contact us;&lt;br&gt;</translation>
    </message>
</context>
<context>
    <name>KrDataRecoveryWizardFace</name>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>恢复尚未完成，确定要中断恢复？</source>
        <translation>The recovery is not yet complete, are you sure to stop?</translation>
    </message>
</context>
<context>
    <name>KrRecoveryModePage</name>
    <message>
        <source>恢复被永久删除的文件或者目录 &lt;br&gt; &lt;br&gt; </source>
        <translation>Recover the files/directories get permanently deleted. &lt;br&gt; &lt;br&gt;</translation>
    </message>
    <message>
        <source>&amp;bull; 可以只恢复指定分区的文件 &lt;br&gt; </source>
        <translation>&amp;bull; Recover files on specified partition. &lt;br&gt;</translation>
    </message>
    <message>
        <source>&amp;bull; 支持恢复原来的文件名 &lt;br&gt; </source>
        <translation>&amp;bull; Keep the original file name after recovery. &lt;br&gt; </translation>
    </message>
    <message>
        <source>&amp;bull; 恢复后保持原有目录结构</source>
        <translation>&amp;bull; Keep the original file directory after recovery.</translation>
    </message>
    <message>
        <source>恢复格式化前硬盘中的文件,&lt;br&gt;可解决以下问题</source>
        <translation>Recover files from formatted disk.&lt;br&gt;It will solve the following problems:</translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;br&gt;&amp;bull;重装系统时格式化磁盘</source>
        <translation>&lt;br&gt;&lt;br&gt;&amp;bull;Formatted disks while reinstalling system.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;磁盘文件全部异常消失</source>
        <translation>&lt;br&gt;&amp;bull;Files lost from the disk accidentally.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;磁盘文件变成奇怪文件名</source>
        <translation>&lt;br&gt;&amp;bull;Bad file name due to system error.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;文件夹双击提示错误</source>
        <translation>&lt;br&gt;&amp;bull;Error occurre while double-clicking the folder.</translation>
    </message>
    <message>
        <source>应急抢救U盘中的文件, 支持:</source>
        <translation>No matter your memory card is formatted or the files are deleted. You can recover files from:</translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;br&gt;&amp;bull;U盘</source>
        <translation>&lt;br&gt;&lt;br&gt;&amp;bull;U Disk</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;手机存储卡</source>
        <translation>&lt;br&gt;&amp;bull;Phone memory card</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;相机存储卡</source>
        <translation>&lt;br&gt;&amp;bull;Camera memory card</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;提示未格式化的设备</source>
        <translation>&lt;br&gt;&amp;bull;The card prompt it has not been formatted while double-clicking</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;除硬盘损坏所有情况的数据恢复</source>
        <translation>&lt;br&gt;&amp;bull;Any other cards such as SD card, CF card, MicroSD card, Memory Stick…etc.</translation>
    </message>
    <message>
        <source>恢复回收站已清空的文件</source>
        <translation>Recover deleted files emptied from the Windows Recycle Bin</translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;br&gt;&amp;bull;自动分析回收站所在路径</source>
        <translation>&lt;br&gt;&lt;br&gt;&amp;bull;Locate the path of the Windows Recycle Bin automatically.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;支持恢复原来的文件名(限win8.1,win8,win7,vista系统)</source>
        <translation>&lt;br&gt;&amp;bull;Keep the original file name after recovery. (For win8.1,win8,win7,vista)</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;xp回收站文件会被改名，但后缀不变</source>
        <translation>&lt;br&gt;&amp;bull;For Windows XP, the file name will be changed after recovery.</translation>
    </message>
    <message>
        <source>抢救丢失分区中的文件名,有效恢复:</source>
        <translation>Recover files from the partitions:</translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;br&gt;&amp;bull;误删除分区和重新分区后分区丢失</source>
        <translation>&lt;br&gt;&lt;br&gt;&amp;bull;Recover data from deleted/lost partitions.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;分区无法打开，并提示格式化</source>
        <translation>&lt;br&gt;&amp;bull;Recover files after a partitioning error.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;系统误ghost，导致原来的分区丢失</source>
        <translation>&lt;br&gt;&amp;bull;Recover files after Windows Re-installs or Windows system restores.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;双击分区提示需要格式化</source>
        <translation>&lt;br&gt;&amp;bull;Error message prompt it has not been formatted while double-clicking.</translation>
    </message>
    <message>
        <source>用万能恢复功能应急抢救文档、视频、图片等常用数据</source>
        <translation>The Universal Restore, recover up to all file types including documents, videos, photos and other important file types.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;br&gt;&amp;bull;深度分析丢失文件所在硬盘</source>
        <translation>&lt;br&gt;&lt;br&gt;&amp;bull;Analyze the partitions deeply where the files lost.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;文件系统损坏也可恢复</source>
        <translation>&lt;br&gt;&amp;bull;Recover files even if the file system crash.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;只要数据还存在就能恢复</source>
        <translation>&lt;br&gt;&amp;bull;Files have been lost by some other unknown reason.</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;不支持恢复原来的文件名</source>
        <translation>&lt;br&gt;&amp;bull;The file name may be changed after recovery using the Universal Restore!</translation>
    </message>
    <message>
        <source>&lt;br&gt;&amp;bull;当其他方法恢复失败，推荐使用此功能</source>
        <translation>&lt;br&gt;&amp;bull;Try Universal Restore if other modules do not work.</translation>
    </message>
    <message>
        <source>启动删除恢复</source>
        <translation>Start Deleted Files Recovering</translation>
    </message>
    <message>
        <source>启动格式化恢复</source>
        <translation>Start Disk Format Recovering</translation>
    </message>
    <message>
        <source>启动移动设备恢复</source>
        <translation>Start Mobile Device Data Recovering</translation>
    </message>
    <message>
        <source>启动回收站恢复</source>
        <translation>Start Recycle Bin Files Recovering</translation>
    </message>
    <message>
        <source>启动分区恢复</source>
        <translation>Start Partition Data Recovering</translation>
    </message>
    <message>
        <source>启动深度恢复</source>
        <translation>Start Deep Data Recovering</translation>
    </message>
</context>
<context>
    <name>KrScanningPage</name>
    <message>
        <source>&lt;a href=&quot;%1/software/contact/&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb&quot;&gt; 如需帮助，请联系我们获得7*24协助</source>
        <translation>&lt;a href=&quot;%1/software/contact/&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb&quot;&gt; Need help? Please contact us!</translation>
    </message>
    <message>
        <source>当前任务已耗时： %1:%2:%3</source>
        <translation>Time consuming: %1:%2:%3</translation>
    </message>
    <message>
        <source>当前进程无法中断，请耐心等候!</source>
        <translation>The current process cannot be interrupted, please be patient!</translation>
    </message>
    <message>
        <source>如果您试图恢复智能手机中的数据，为了保证更好的恢复效果，请 &lt;a href=&quot;%1/software/phone&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb&quot;&gt;下载&lt;/font&gt;&lt;/B&gt;&lt;/a&gt; 我们专门为智能手机定制开发的手机数据恢复软件</source>
        <translation>If you&apos;re restoring the data from a smart phone, to ensure a more effective recovery, please  &lt;a href=&quot;%1/software/phone&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb\&quot;&gt;download&lt;/font&gt;&lt;/B&gt;&lt;/a&gt;  the Phone Date Recovery Software which we specifically develop for smart phone.</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warnning</translation>
    </message>
    <message>
        <source>现在中断扫描会导致无法扫描出所有丢失的文件，会影响最终恢复效果。&lt;br&gt;您确定要中断扫描吗？</source>
        <translation>Interrupting the scan process will affect the data recovery as some lost file may not be found. &lt;br&gt; Please confirm.</translation>
    </message>
    <message>
        <source>用户点击中断扫描</source>
        <translation>User clicks to interrupt the scan process</translation>
    </message>
</context>
<context>
    <name>KrPathPage</name>
    <message>
        <source>请选择一个路径存放恢复出的文件</source>
        <translation>Please select the path to save recovered files</translation>
    </message>
    <message>
        <source>恢复到(文件数量 = %1, 总大小 = %2)</source>
        <translation>Recovered(Total Files = %1, Total Size = %2)</translation>
    </message>
    <message>
        <source>%1:/</source>
        <translation>%1:/</translation>
    </message>
    <message>
        <source>&lt;B&gt;&lt;font color=&quot;#000000&quot;&gt;如果  </source>
        <translation>&lt;B&gt;&lt;font color=&quot;#000000&quot;&gt;If partition  </translation>
    </message>
    <message>
        <source>&lt;font color=&quot;#ff8c05&quot;&gt;</source>
        <translation>&lt;font color=&quot;#ff8c05&quot;&gt;</translation>
    </message>
    <message>
        <source> &lt;font color=&quot;#000000&quot;&gt;盘存在未恢复的文件，请选择其他分区存放恢复的文件!&lt;/B&gt;</source>
        <translation>&lt;font color=&quot;#000000&quot;&gt; contains some files that have not been recovered, please select another partition to save files! &lt;/B&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&quot;#000000&quot;&gt;请选择目录存放恢复出来的文件

</source>
        <translation>&lt;font color=&quot;#000000&quot;&gt;Please select a directory to save the recovered files 
</translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;br&gt;选择恢复文件：&lt;font color=&quot;#ff0000&quot;&gt;</source>
        <translation>&lt;br&gt;&lt;br&gt;Select the file to recover: &lt;font color=&quot;#ff0000&quot;&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=&quot;#000000&quot;&gt;个</source>
        <translation>&lt;font color=&quot;#000000&quot;&gt; </translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;br&gt;文件总大小为：&lt;&gt;&lt;font color=&quot;#ff0000&quot;&gt;</source>
        <translation>&lt;br&gt;&lt;br&gt;Total Size: &lt;&gt;&lt;font color=&quot;#ff0000&quot;&gt;</translation>
    </message>
    <message>
        <source>没有文件被选中，请先选择要恢复的文件！</source>
        <translation>No file is selected, please select the file to recover.</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>不合法的存放路径！</source>
        <translation>The store path is not valid!</translation>
    </message>
    <message>
        <source>选择存放恢复数据的位置不能与数据丢失前所在位置有重合，否则可能导致数据二次损坏，请重新选择存放路径!</source>
        <translation>Don&apos;t select the path scanned/recovered to save files, or will cause the date overwriting. Please select another path to save.</translation>
    </message>
    <message>
        <source>所选择的分区剩余空间不足，请重新选择存放路径，或是减少此次恢复的文件数量！</source>
        <translation>There is no enough space to save the recovered files, please select another path, or reduce the number of files.</translation>
    </message>
    <message>
        <source>RecoveredData</source>
        <translation>RecoveredData</translation>
    </message>
    <message>
        <source>目标文件夹(%1)</source>
        <translation>Destination folder(%1)</translation>
    </message>
    <message>
        <source>选择存放路径</source>
        <translation>Select the path to save files</translation>
    </message>
    <message>
        <source>请输入完整的存放路径（以“/”开头）！</source>
        <translation>Please enter the full store path (starting with &quot;/&quot;)!</translation>
    </message>
    <message>
        <source>无法在所选择的路径存放文件，请重新选择存放路径！&lt;br&gt;%1&lt;br&gt;%2</source>
        <translation>Files cannot be saved in the selected path, please select another path!&lt;br&gt;%1&lt;br&gt;%2</translation>
    </message>
</context>
<context>
    <name>KrNoFilePage</name>
    <message>
        <source>&lt;br&gt;当前路径下未能扫描到可恢复文件，这可能是由于文件目录信息已经被破坏。&lt;br&gt;</source>
        <translation>&lt;br&gt; No recoverable files found in the current path.&lt;br&gt;The file directory information may has been destroyed.&lt;br&gt;</translation>
    </message>
    <message>
        <source>&lt;br&gt;您还可以试试：&lt;br&gt;</source>
        <translation>&lt;br&gt;You may also try:&lt;br&gt;</translation>
    </message>
    <message>
        <source>&lt;br&gt;此功能有较大概率能够发现数据，但扫描时间可能较长。&lt;br&gt;</source>
        <translation>This function will increase the probability of recovery. &lt;br&gt; It will also take a little long time for scanning.</translation>
    </message>
    <message>
        <source>&lt;a href=&quot;%1/software/contact/&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb&quot;&gt; 如需帮助，请联系我们获得7*24协助</source>
        <translation>&lt;a href=&quot;%1/software/contact/&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb&quot;&gt; Please contact us for help!</translation>
    </message>
</context>
<context>
    <name>KrCopyFilePage</name>
    <message>
        <source>这是数据恢复的最后一个步骤，请耐心等候恢复完成！</source>
        <translation>The last step of recovery, please be patient!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>恢复尚未完成，现在返回上一步可能导致恢复结果不完整，是否仍要返回上一步？</source>
        <translation>The recovery is not yet complete, &quot;Return&quot; will cause an incomplete recovery. Still want to &quot;Return&quot; to the previous step?</translation>
    </message>
    <message>
        <source>当前任务已耗时： %1:%2:%3</source>
        <translation>Time Consuming: %1:%2:%3</translation>
    </message>
    <message>
        <source>恭喜您</source>
        <translation>Congratulations</translation>
    </message>
    <message>
        <source>恢复完成</source>
        <translation>Recovery Complete</translation>
    </message>
    <message>
        <source>file:///%1</source>
        <translation>file:///%1</translation>
    </message>
    <message>
        <source>恢复已中断</source>
        <translation>Recovery Interrupted</translation>
    </message>
    <message>
        <source>恢复已中断。</source>
        <translation>The recovery was interrupted.</translation>
    </message>
    <message>
        <source>已恢复的文件：%1</source>
        <translation>Files recovered: %1</translation>
    </message>
    <message>
        <source>&lt;br&gt;未完整恢复的文件：%1（比磁盘上找到的大小短）</source>
        <translation>&lt;br&gt;Files recovered incomplete: %1 (shorter than the size found on the disk)</translation>
    </message>
    <message>
        <source>&lt;br&gt;未恢复的文件：%1</source>
        <translation>&lt;br&gt;Files not recovered: %1</translation>
    </message>
    <message>
        <source>&lt;br&gt;%1 个文件：%2</source>
        <translation>&lt;br&gt;%1 file(s): %2</translation>
    </message>
    <message>
        <source>存放路径所在的分区空间不足</source>
        <translation>no space left where the files are saved</translation>
    </message>
    <message>
        <source>没有写入存放路径的权限，或存放路径是只读的</source>
        <translation>no permission to write to the store path, or it is read-only</translation>
    </message>
    <message>
        <source>找到的文件已损坏，无法恢复其数据</source>
        <translation>the found file is damaged, its data cannot be recovered</translation>
    </message>
    <message>
        <source>无法读取扫描的磁盘</source>
        <translation>the scanned disk could not be read</translation>
    </message>
    <message>
        <source>恢复被中断</source>
        <translation>the recovery was stopped</translation>
    </message>
    <message>
        <source>无法写入存放路径</source>
        <translation>the file could not be written to the store path</translation>
    </message>
    <message>
        <source>没有文件被恢复。</source>
        <translation>No file was recovered.</translation>
    </message>
    <message>
        <source>恢复已结束，但有文件未能恢复。</source>
        <translation>The recovery has ended, but some files were not recovered.</translation>
    </message>
    <message>
        <source>恢复已结束，但有文件未能完整恢复。</source>
        <translation>The recovery has ended, but some files came back incomplete.</translation>
    </message>
</context>
<context>
    <name>KrRecoveryPage</name>
    <message>
        <source>扫描到的文件</source>
        <translation>Scanned files</translation>
    </message>
    <message>
        <source>&lt;B&gt;&lt;font color=&quot;#000000&quot; size=3&gt;</source>
        <translation>&lt;B&gt;&lt;font color=&quot;#000000&quot; size=3&gt;</translation>
    </message>
    <message>
        <source>扫描结果&lt;/B&gt;			</source>
        <translation>Scan results&lt;/B&gt;			</translation>
    </message>
    <message>
        <source>文件名</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>文件大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>最后修改时间</source>
        <translation>Last modified</translation>
    </message>
    <message>
        <source>不限</source>
        <translation>Any</translation>
    </message>
    <message>
        <source>今天</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>本周</source>
        <translation>This week</translation>
    </message>
    <message>
        <source>本月</source>
        <translation>This month</translation>
    </message>
    <message>
        <source>今年</source>
        <translation>This year</translation>
    </message>
    <message>
        <source>小(0-100KB)</source>
        <translation>Small (0-100KB)</translation>
    </message>
    <message>
        <source>中(100KB-1MB)</source>
        <translation>Medium (100KB-1MB)</translation>
    </message>
    <message>
        <source>大(1MB-100MB)</source>
        <translation>Large (1MB-100MB)</translation>
    </message>
    <message>
        <source>特大(100MB以上)</source>
        <translation>Huge (over 100MB)</translation>
    </message>
    <message>
        <source>文档</source>
        <translation>Documents</translation>
    </message>
    <message>
        <source>图片</source>
        <translation>Pictures</translation>
    </message>
    <message>
        <source>视频</source>
        <translation>Videos</translation>
    </message>
    <message>
        <source>音频</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>压缩包</source>
        <translation>Archives</translation>
    </message>
    <message>
        <source>&lt;a href=&quot;%1/software/contact/&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb&quot;&gt; 找不到丢失的文件？请您联系我们&lt;/B&gt;&lt;/a&gt;</source>
        <translation>&lt;a href=&quot;%1/software/contact/&quot;&gt;&lt;B&gt;&lt;font color=&quot;#2222bb&quot;&gt; Can&apos;t find your lost files? Please contact us&lt;/B&gt;&lt;/a&gt;</translation>
    </message>
    <message>
        <source>最后一个步骤：创建目录！</source>
        <translation>Last step: building the folders!</translation>
    </message>
    <message>
        <source>找到的分区_</source>
        <translation>Found_partition_</translation>
    </message>
    <message>
        <source>回收站中找到的文件_</source>
        <translation>Found_in_recycle_bin_</translation>
    </message>
    <message>
        <source>找到的文件_</source>
        <translation>Found_files_</translation>
    </message>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>包含%1个子文件和目录</source>
        <translation>Contains %1 files and folders</translation>
    </message>
    <message>
        <source>搜索(文件类型 = %1, 文件大小 = %2, 最后修改时间 = %3)  </source>
        <translation>Search(Type = %1, Size = %2, Last modified = %3)</translation>
    </message>
    <message>
        <source>正在搜索文件...</source>
        <translation>Searching files...</translation>
    </message>
    <message>
        <source>没有找到符合条件的文件。</source>
        <translation>No file matches these conditions.</translation>
    </message>
    <message>
        <source>正在启动新任务...</source>
        <translation>Starting a new task...</translation>
    </message>
</context>
<context>
    <name>KrFileWidget</name>
    <message>
        <source>&lt;B&gt;&lt;font color=&quot;#000000&quot; size=3&gt;</source>
        <translation>&lt;B&gt;&lt;font color=&quot;#000000&quot; size=3&gt;</translation>
    </message>
    <message>
        <source>文件名:	</source>
        <translation>File Name:</translation>
    </message>
    <message>
        <source>&lt;br&gt;文件大小:	</source>
        <translation>&lt;br&gt;Size: </translation>
    </message>
    <message>
        <source>文件名:</source>
        <translation>File Name:</translation>
    </message>
    <message>
        <source>&lt;br&gt;文件大小:</source>
        <translation>&lt;br&gt;Size: </translation>
    </message>
    <message>
        <source>&lt;/B&gt;</source>
        <translation>&lt;/B&gt;</translation>
    </message>
</context>
<context>
    <name>KrScanThread</name>
    <message>
        <source>扫描开始</source>
        <translation>Starting</translation>
    </message>
</context>
<context>
    <name>KrRecoverThread</name>
    <message>
        <source>恢复开始</source>
        <translation>Start recovering</translation>
    </message>
    <message>
        <source>正在初始化恢复过程...</source>
        <translation>Preparing the recovery...</translation>
    </message>
</context>
<context>
    <name>KrUpdate</name>
    <message>
        <source>%1/software/count/install.asp?method=open&amp;version=%2&amp;installname=%3</source>
        <translation>%1/software/count/install.asp?method=open&amp;version=%2&amp;installname=%3</translation>
    </message>
    <message>
        <source>%1/update/version.txt</source>
        <translation>%1/update/version.txt</translation>
    </message>
    <message>
        <source>正在下载</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>检测到软件有更新，新版本的软件具备更强的数据恢复能力！是否立即更新?</source>
        <translation>Detect a new update, update for more powerful edition now?</translation>
    </message>
    <message>
        <source>正在下载新版本的软件。版本号：%1。</source>
        <translation>Downloading the new edition... Version: %1。</translation>
    </message>
    <message>
        <source>无法保存更新包：%1</source>
        <translation>Cannot save the update package: %1</translation>
    </message>
    <message>
        <source>更新包未通过签名校验，已删除，不会安装。</source>
        <translation>The update package failed its signature check; it was deleted and will not be installed.</translation>
    </message>
    <message>
        <source>无法启动更新程序：%1</source>
        <translation>Cannot start the updater: %1</translation>
    </message>
    <message>
        <source>磁盘空间不足，无法保存更新包。</source>
        <translation>Not enough disk space to save the update package.</translation>
    </message>
    <message>
        <source>更新包超过 %1 MiB 的上限。</source>
        <translation>The update package exceeds the limit of %1 MiB.</translation>
    </message>
    <message>
        <source>下载超时：服务器长时间没有发送数据。</source>
        <translation>The download timed out: the server sent nothing for too long.</translation>
    </message>
</context>
<context>
    <name>KrUsrInfo</name>
    <message>
        <source>softName=%1&amp;version=%2&amp;encoding=%3&amp;Target=%4&amp;Mehod=%5&amp;skin=%6&amp;language=%7</source>
        <translation>softName=%1&amp;version=%2&amp;encoding=%3&amp;Target=%4&amp;Mehod=%5&amp;skin=%6&amp;language=%7</translation>
    </message>
    <message>
        <source>主程序</source>
        <translation>Main Program</translation>
    </message>
</context>
</TS>

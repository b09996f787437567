<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Kvt3Application</name>
    <message>
        <source>Unknown exception</source>
        <translation>不明な例外です</translation>
    </message>
</context>
<context>
    <name>Kvt3PortDiagnosis</name>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 が存在しません</translation>
    </message>
    <message>
        <source>COM%1 maps to %2 through the link %3, and it does not exist</source>
        <translation>COM%1 はリンク %3 経由で %2 に割り当てられていますが、%2 が存在しません</translation>
    </message>
    <message>
        <source>COM%1 maps to %2, which does not exist</source>
        <translation>COM%1 は %2 に割り当てられていますが、%2 が存在しません</translation>
    </message>
    <message>
        <source>cannot open %1: permission denied; %2</source>
        <translation>%1 を開けません: アクセスが拒否されました。%2</translation>
    </message>
    <message>
        <source>%1 is in the %2 group, but this session started before that and does not have it yet (to use serial ports your user must be in the dialout group)</source>
        <translation>%1 は %2 グループに入っていますが、このセッションはその前に始まったため、まだ反映されていません（シリアルポートを使うには dialout グループに入っている必要があります）</translation>
    </message>
    <message>
        <source>log out and in again (or run the program under newgrp %1)</source>
        <translation>一度ログアウトして、再度ログインしてください（または newgrp %1 の下でプログラムを起動してください）</translation>
    </message>
    <message>
        <source>to use serial ports your user must be in the dialout group, and %1 is not in it</source>
        <translation>シリアルポートを使うには dialout グループに入っている必要がありますが、%1 は入っていません</translation>
    </message>
    <message>
        <source>sudo adduser %1 dialout, then log in again</source>
        <translation>sudo adduser %1 dialout を実行してから、再度ログインしてください</translation>
    </message>
    <message>
        <source>the device belongs to %1:%2 with mode %3, not to the dialout group that serial ports normally have</source>
        <translation>デバイスの所有者は %1:%2、モードは %3 で、シリアルポートに通常設定される dialout グループではありません</translation>
    </message>
    <message>
        <source>a udev rule should give it GROUP=&quot;dialout&quot;, MODE=&quot;0660&quot; (see Troubleshooting in the README)</source>
        <translation>udev ルールで GROUP=&quot;dialout&quot;, MODE=&quot;0660&quot; を設定してください（README の Troubleshooting を参照）</translation>
    </message>
    <message>
        <source>to use serial ports your user must be in the dialout group</source>
        <translation>シリアルポートを使うには dialout グループに入っている必要があります</translation>
    </message>
    <message>
        <source>sudo adduser $USER dialout, then log in again</source>
        <translation>sudo adduser $USER dialout を実行してから、再度ログインしてください</translation>
    </message>
    <message>
        <source>which one could not be found</source>
        <translation>どのプログラムかは特定できませんでした</translation>
    </message>
    <message>
        <source>%1; %2</source>
        <translation>%1。%2</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>%1 を開けません: %2</translation>
    </message>
    <message>
        <source>end that program or let it close the port, then try again</source>
        <translation>そのプログラムを終了するかポートを閉じさせてから、もう一度試してください</translation>
    </message>
    <message>
        <source>plug the adapter in, or pick the COM number of its device (ls -l /dev/serial/by-id)</source>
        <translation>アダプタを接続するか、そのデバイスの COM 番号を選んでください（ls -l /dev/serial/by-id）</translation>
    </message>
    <message>
        <source>point the link at the serial device</source>
        <translation>リンクの指す先をシリアルデバイスにしてください</translation>
    </message>
    <message>
        <source>cannot open %1: it is held by another program: %2</source>
        <translation>%1 を開けません: 他のプログラムが使用中です: %2</translation>
    </message>
    <message>
        <source>cannot open %1: it is held by another program in exclusive mode: %2</source>
        <translation>%1 を開けません: 他のプログラムが排他モードで使用中です: %2</translation>
    </message>
</context>
<context>
    <name>Kvt3PortInfo</name>
    <message>
        <source>COM%1 is %2 through the link %3: present</source>
        <translation>COM%1 はリンク %3 経由で %2 です: 存在します</translation>
    </message>
    <message>
        <source>COM%1 is %2 through the link %3: not present</source>
        <translation>COM%1 はリンク %3 経由で %2 です: 存在しません</translation>
    </message>
    <message>
        <source>COM%1 is %2: present</source>
        <translation>COM%1 は %2 です: 存在します</translation>
    </message>
    <message>
        <source>COM%1 is %2: not present</source>
        <translation>COM%1 は %2 です: 存在しません</translation>
    </message>
    <message>
        <source>USB adapter: %1</source>
        <translation>USB アダプタ: %1</translation>
    </message>
    <message>
        <source>, driver %1</source>
        <translation>、ドライバ %1</translation>
    </message>
</context>
<context>
    <name>Kvt3PortMap</name>
    <message>
        <source>%1 is the controlling terminal, not a serial port</source>
        <translation>%1 は制御端末で、シリアルポートではありません</translation>
    </message>
    <message>
        <source>%1 is the system console, not a serial port</source>
        <translation>%1 はシステムコンソールで、シリアルポートではありません</translation>
    </message>
    <message>
        <source>%1 is the pseudo-terminal multiplexer, not a serial port</source>
        <translation>%1 は疑似端末のマルチプレクサで、シリアルポートではありません</translation>
    </message>
    <message>
        <source>%1 is a virtual console, not a serial port</source>
        <translation>%1 は仮想コンソールで、シリアルポートではありません</translation>
    </message>
    <message>
        <source>%1 is a link loop</source>
        <translation>%1 はループしたリンクです</translation>
    </message>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 が存在しません</translation>
    </message>
    <message>
        <source>%1 is not a character device</source>
        <translation>%1 はキャラクタデバイスではありません</translation>
    </message>
</context>
</TS>

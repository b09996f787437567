<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>BaudOption</name>
    <message>
        <source>--baud needs 115200 or 38400, not &quot;%1&quot;</source>
        <translation>--baud には 115200 か 38400 を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
</context>
<context>
    <name>ButtonKeys</name>
    <message>
        <source>Quit</source>
        <translation>終了</translation>
    </message>
    <message>
        <source>Connection check</source>
        <translation>接続確認</translation>
    </message>
    <message>
        <source>Start or stop measurement</source>
        <translation>計測の開始・停止</translation>
    </message>
    <message>
        <source>Set the temporary zero shift</source>
        <translation>一時的ゼロシフトを設定</translation>
    </message>
    <message>
        <source>Release the temporary zero shift</source>
        <translation>一時的ゼロシフトを解除</translation>
    </message>
    <message>
        <source>Read the measurement rate</source>
        <translation>計測周波数を読出し</translation>
    </message>
    <message>
        <source>Write the measurement rate chosen in the list</source>
        <translation>リストで選んだ計測周波数を設定</translation>
    </message>
    <message>
        <source>Start peak hold</source>
        <translation>ピークホールドを開始</translation>
    </message>
    <message>
        <source>Stop peak hold</source>
        <translation>ピークホールドを停止</translation>
    </message>
    <message>
        <source>Reset the held peak values</source>
        <translation>ホールド中のピーク値をリセット</translation>
    </message>
</context>
<context>
    <name>Chart</name>
    <message>
        <source>  (dashed: max, min)</source>
        <translation>  (破線: 最大、最小)</translation>
    </message>
</context>
<context>
    <name>Exporter</name>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 に書き込めません: %2</translation>
    </message>
    <message>
        <source>%1: a picture is .png or .svg</source>
        <translation>%1: 画像は .png または .svg です</translation>
    </message>
</context>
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
<context>
    <name>Kvt3Recording</name>
    <message>
        <source>it ends inside its first line</source>
        <translation>最初の行の途中で終わっています</translation>
    </message>
    <message>
        <source>it is empty</source>
        <translation>空です</translation>
    </message>
    <message>
        <source>its first line is not a reading in JSON</source>
        <translation>最初の行が JSON の読み取り値ではありません</translation>
    </message>
    <message>
        <source>its first line is not the header of a CSV recording</source>
        <translation>最初の行が CSV 記録のヘッダーではありません</translation>
    </message>
    <message>
        <source>its first line is not a reading in line protocol</source>
        <translation>最初の行がラインプロトコルの読み取り値ではありません</translation>
    </message>
</context>
<context>
    <name>Kvt3Unit</name>
    <message>
        <source>step 1, presence probe: &quot;%1&quot; expects &quot;%2&quot;</source>
        <translation>ステップ 1（存在確認）: &quot;%1&quot; に &quot;%2&quot; を期待</translation>
    </message>
    <message>
        <source>step 2, model identity: &quot;%1&quot; expects %2 characters</source>
        <translation>ステップ 2（機種の識別）: &quot;%1&quot; に %2 文字を期待</translation>
    </message>
    <message>
        <source>step 3, identity compared: the unit must say &quot;%1&quot;</source>
        <translation>ステップ 3（識別の照合）: ユニットは &quot;%1&quot; を返す必要があります</translation>
    </message>
    <message>
        <source>step 4, version: &quot;%1&quot; expects %2 characters</source>
        <translation>ステップ 4（バージョン）: &quot;%1&quot; に %2 文字を期待</translation>
    </message>
    <message>
        <source>unknown step</source>
        <translation>不明なステップ</translation>
    </message>
</context>
<context>
    <name>PlotOptions</name>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 には値が必要です</translation>
    </message>
    <message>
        <source>--window %1: not a duration such as 10s, 1min, 1h or all</source>
        <translation>--window %1: 10s、1min、1h、all のような時間幅ではありません</translation>
    </message>
    <message>
        <source>--export %1: the file name ends in .png or .svg</source>
        <translation>--export %1: ファイル名は .png または .svg で終わる必要があります</translation>
    </message>
    <message>
        <source>--size %1: WIDTHxHEIGHT in pixels, from 200x120 to 10000x10000</source>
        <translation>--size %1: 幅x高さ (ピクセル、200x120 から 10000x10000)</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>不明なオプション %1</translation>
    </message>
    <message>
        <source>only one recording at a time (%1)</source>
        <translation>記録は一度に一つだけです (%1)</translation>
    </message>
    <message>
        <source>--size goes with --export</source>
        <translation>--size は --export と一緒に指定してください</translation>
    </message>
    <message>
        <source>Usage: kvt3-plot [--window DURATION] [--export FILE.png|FILE.svg [--size WxH]] [FILE | -]

Shows the trend of a recording made by kvt3ctl record (CSV, JSON Lines or
line protocol), following it while it grows. Without FILE, or with -, reads
stdin.

  --window DURATION  the first time window: 10s, 1min, 10min, 1h, all, or any
                     duration such as 30s or 2h (default 1min)
  --export FILE      draws the whole recording, or its last --window, into a
                     PNG or SVG file without a window, then exits
  --size WxH         the picture&apos;s size (default 1200x600)

In the window: Space follow or pause, Home back to following, wheel or +/-
zoom, drag to pan, right-drag or Shift-drag zoom to a range, Left/Right pan,
1-5 time windows, Y automatic or fixed value range.

Exit status: 0 done, 2 bad usage, or input that cannot be read or is not a
recording.
</source>
        <translation>使い方: kvt3-plot [--window DURATION] [--export FILE.png|FILE.svg [--size WxH]] [FILE | -]

kvt3ctl record の記録 (CSV、JSON Lines またはラインプロトコル) をトレンド
グラフで表示し、ファイルが伸びる間は追従します。FILE がないか - のときは
標準入力を読みます。

  --window DURATION  最初の時間幅: 10s、1min、10min、1h、all、または
                     30s や 2h のような任意の時間 (既定 1min)
  --export FILE      記録全体、または最後の --window の間を、ウィンドウなしで
                     PNG または SVG ファイルに描いて終了
  --size WxH         画像の大きさ (既定 1200x600)

ウィンドウでは: Space 追従/一時停止、Home 追従に戻る、ホイールまたは +/-
ズーム、ドラッグでパン、右ドラッグまたは Shift+ドラッグで範囲をズーム、
Left/Right パン、1-5 時間幅、Y 値の範囲の自動/固定。

終了コード: 0 完了、2 使い方の誤り、または入力を読めないか記録でない。
</translation>
    </message>
</context>
<context>
    <name>PlotWidget</name>
    <message>
        <source>Trend chart</source>
        <translation>トレンドグラフ</translation>
    </message>
    <message>
        <source>no reading</source>
        <translation>読み取りなし</translation>
    </message>
    <message>
        <source>not a number</source>
        <translation>数値でない</translation>
    </message>
    <message>
        <source>  max %1  min %2</source>
        <translation>  最大 %1  最小 %2</translation>
    </message>
    <message>
        <source>  at %1</source>
        <translation>  時刻 %1</translation>
    </message>
</context>
<context>
    <name>PlotWindow</name>
    <message>
        <source>all</source>
        <translation>全体</translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation>%1 時間</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 分</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>Chart</source>
        <translation>グラフ</translation>
    </message>
    <message>
        <source>Follow</source>
        <translation>追従</translation>
    </message>
    <message>
        <source>Follow the newest readings, or pause (Space)</source>
        <translation>最新の値に追従、または一時停止 (Space)</translation>
    </message>
    <message>
        <source>Time window</source>
        <translation>時間幅</translation>
    </message>
    <message>
        <source>Time window (keys 1-5)</source>
        <translation>時間幅 (キー 1-5)</translation>
    </message>
    <message>
        <source>Latest</source>
        <translation>最新</translation>
    </message>
    <message>
        <source>Back to the newest readings, following them (Home)</source>
        <translation>最新の値に戻って追従 (Home)</translation>
    </message>
    <message>
        <source>Auto Y</source>
        <translation>Y 自動</translation>
    </message>
    <message>
        <source>Value range fitted to the visible readings, or kept fixed (Y)</source>
        <translation>値の範囲を表示中の値に合わせる、または固定 (Y)</translation>
    </message>
    <message>
        <source>Y range...</source>
        <translation>Y 範囲...</translation>
    </message>
    <message>
        <source>Set a fixed value range</source>
        <translation>値の範囲を固定で設定</translation>
    </message>
    <message>
        <source>Export view...</source>
        <translation>表示の出力...</translation>
    </message>
    <message>
        <source>Save the chart as shown, as PNG or SVG (Ctrl+S)</source>
        <translation>表示中のグラフを PNG または SVG で保存 (Ctrl+S)</translation>
    </message>
    <message>
        <source>Export CSV...</source>
        <translation>CSV 出力...</translation>
    </message>
    <message>
        <source>Save the readings of the visible range as CSV (Ctrl+E)</source>
        <translation>表示範囲の値を CSV で保存 (Ctrl+E)</translation>
    </message>
    <message>
        <source>readings %1, failed %2</source>
        <translation>読み取り %1、失敗 %2</translation>
    </message>
    <message>
        <source>, not a number %1</source>
        <translation>、数値でない値 %1</translation>
    </message>
    <message>
        <source>, min %1, max %2, mean %3, std dev %4</source>
        <translation>、最小 %1、最大 %2、平均 %3、標準偏差 %4</translation>
    </message>
    <message>
        <source>waiting for readings</source>
        <translation>値を待っています</translation>
    </message>
    <message>
        <source>following</source>
        <translation>追従中</translation>
    </message>
    <message>
        <source>paused, %1 new rows</source>
        <translation>一時停止中、新しい行 %1</translation>
    </message>
    <message>
        <source>input ended</source>
        <translation>入力終了</translation>
    </message>
    <message>
        <source> | %1 rows</source>
        <translation> | %1 行</translation>
    </message>
    <message>
        <source>, %1 malformed skipped</source>
        <translation>、不正な行 %1 をスキップ</translation>
    </message>
    <message>
        <source>Export view</source>
        <translation>表示の出力</translation>
    </message>
    <message>
        <source>Pictures (*.png *.svg)</source>
        <translation>画像 (*.png *.svg)</translation>
    </message>
    <message>
        <source>Export CSV</source>
        <translation>CSV 出力</translation>
    </message>
    <message>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <source>Y range</source>
        <translation>Y 範囲</translation>
    </message>
    <message>
        <source>Lowest</source>
        <translation>下限</translation>
    </message>
    <message>
        <source>Highest</source>
        <translation>上限</translation>
    </message>
</context>
<context>
    <name>RecordingSource</name>
    <message>
        <source>cannot read stdin: %1</source>
        <translation>標準入力を読めません: %1</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>%1 を読めません: %2</translation>
    </message>
    <message>
        <source>cannot read %1: it is a folder</source>
        <translation>%1 を読めません: フォルダーです</translation>
    </message>
</context>
<context>
    <name>UnitError</name>
    <message>
        <source>ok</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>port not open</source>
        <translation>ポートが開いていません</translation>
    </message>
    <message>
        <source>send failed</source>
        <translation>送信に失敗しました</translation>
    </message>
    <message>
        <source>no reply in time</source>
        <translation>時間内に応答がありません</translation>
    </message>
    <message>
        <source>short reply</source>
        <translation>応答が短すぎます</translation>
    </message>
    <message>
        <source>unexpected reply</source>
        <translation>予期しない応答です</translation>
    </message>
    <message>
        <source>line lost</source>
        <translation>回線が切断されました</translation>
    </message>
    <message>
        <source>not a valid request</source>
        <translation>無効な要求です</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>不明なエラーです</translation>
    </message>
</context>
<context>
    <name>kvt3-plot</name>
    <message>
        <source>%1 is not a recording: %2</source>
        <translation>%1 は記録ではありません: %2</translation>
    </message>
    <message>
        <source>Try kvt3-plot --help.</source>
        <translation>kvt3-plot --help を参照してください。</translation>
    </message>
</context>
<context>
    <name>kvt3ctl</name>
    <message>
        <source>%1 on %2 failed: %3</source>
        <translation>%2 で %1 に失敗しました: %3</translation>
    </message>
    <message>
        <source>reading %1</source>
        <translation>%1 の読み取り</translation>
    </message>
    <message>
        <source>%1 exists already; give --append to add to it, or another name</source>
        <translation>%1 はすでに存在します。追記するには --append を付けるか、別の名前を指定してください</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>%1 を開けません: %2</translation>
    </message>
    <message>
        <source>cannot write the output: %1</source>
        <translation>出力を書き込めません: %1</translation>
    </message>
    <message>
        <source>recording every %1 ms to %2; Ctrl-C ends</source>
        <translation>%1 ms ごとに %2 へ記録します。Ctrl-C で終了します</translation>
    </message>
    <message>
        <source>%1 (see kvt3ctl --help)</source>
        <translation>%1（kvt3ctl --help を参照）</translation>
    </message>
    <message>
        <source>--%1 is given more than once</source>
        <translation>--%1 が 2 回以上指定されています</translation>
    </message>
    <message>
        <source>--port and --device exclude each other</source>
        <translation>--port と --device は同時に指定できません</translation>
    </message>
    <message>
        <source>--device needs a path</source>
        <translation>--device にはパスを指定してください</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>コマンドが指定されていません</translation>
    </message>
    <message>
        <source>unexpected argument &quot;%1&quot; for %2</source>
        <translation>%2 に余分な引数 &quot;%1&quot; があります</translation>
    </message>
    <message>
        <source>unknown rate &quot;%1&quot;: give one of %2 or a code 0-9, A</source>
        <translation>不明な計測周波数 &quot;%1&quot;: %2 のいずれか、またはコード 0-9, A を指定してください</translation>
    </message>
    <message>
        <source>zero needs on or off</source>
        <translation>zero には on か off を指定してください</translation>
    </message>
    <message>
        <source>peak needs start, stop or reset</source>
        <translation>peak には start、stop、reset のいずれかを指定してください</translation>
    </message>
    <message>
        <source>unknown command &quot;%1&quot;</source>
        <translation>不明なコマンド &quot;%1&quot;</translation>
    </message>
    <message>
        <source>--%1 is only for read and record</source>
        <translation>--%1 は read と record でのみ使えます</translation>
    </message>
    <message>
        <source>--%1 is only for record</source>
        <translation>--%1 は record でのみ使えます</translation>
    </message>
    <message>
        <source>--period-ms needs a whole number of at least 20, not &quot;%1&quot;</source>
        <translation>--period-ms には 20 以上の整数を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>--count and --duration exclude each other</source>
        <translation>--count と --duration は同時に指定できません</translation>
    </message>
    <message>
        <source>--count needs a whole number of at least 1, not &quot;%1&quot;</source>
        <translation>--count には 1 以上の整数を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>--duration needs a number of seconds above 0, or one with s, m, h or d, not &quot;%1&quot;</source>
        <translation>--duration には 0 より大きい秒数か、s、m、h、d の付いた数を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>--split needs a duration of at least 1m, such as 10m, 1h or 1d, not &quot;%1&quot;</source>
        <translation>--split には 1m 以上の長さを指定してください（例: 10m、1h、1d。&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>--split needs -o PATTERN</source>
        <translation>--split には -o PATTERN が必要です</translation>
    </message>
    <message>
        <source>-o needs a file name</source>
        <translation>-o にはファイル名を指定してください</translation>
    </message>
    <message>
        <source>--append needs -o FILE</source>
        <translation>--append には -o FILE が必要です</translation>
    </message>
    <message>
        <source>the unit on %1 did not verify at %2: %3</source>
        <translation>%1 のユニットを確認できませんでした（%2）: %3</translation>
    </message>
    <message>
        <source>%1 at %2 bit/s: KVT3 unit, version %3</source>
        <translation>%1、%2 bit/s: KVT3 ユニット、バージョン %3</translation>
    </message>
    <message>
        <source>reading %1 failed: %2</source>
        <translation>%1 の読み取りに失敗しました: %2</translation>
    </message>
    <message>
        <source>reading %1 failed: %2; reconnecting once a second</source>
        <translation>%1 の読み取りに失敗しました: %2。1 秒ごとに再接続します</translation>
    </message>
    <message>
        <source>waiting for the unit: %1</source>
        <translation>ユニットを待っています: %1</translation>
    </message>
    <message>
        <source>unit back, version %1; recording goes on</source>
        <translation>ユニットが戻りました（バージョン %1）。記録を続けます</translation>
    </message>
    <message>
        <source>readings: %1</source>
        <translation>読み取り回数: %1</translation>
    </message>
    <message>
        <source>failed readings: %1</source>
        <translation>失敗した読み取り: %1</translation>
    </message>
    <message>
        <source>numeric values: %1</source>
        <translation>数値の個数: %1</translation>
    </message>
    <message>
        <source>minimum: %1</source>
        <translation>最小値: %1</translation>
    </message>
    <message>
        <source>maximum: %1</source>
        <translation>最大値: %1</translation>
    </message>
    <message>
        <source>mean: %1</source>
        <translation>平均値: %1</translation>
    </message>
    <message>
        <source>standard deviation: %1</source>
        <translation>標準偏差: %1</translation>
    </message>
    <message>
        <source>--port needs %1 to %2, not &quot;%3&quot;</source>
        <translation>--port には %1 から %2 を指定してください（&quot;%3&quot; は使えません）</translation>
    </message>
    <message>
        <source>reading the rate (%1)</source>
        <translation>計測周波数の読出し (%1)</translation>
    </message>
    <message>
        <source>writing the rate %1 (%2)</source>
        <translation>計測周波数 %1 の書込み (%2)</translation>
    </message>
    <message>
        <source>--format needs csv, jsonl or influx, not &quot;%1&quot;</source>
        <translation>--format には csv、jsonl または influx を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>--bom is not for --format influx</source>
        <translation>--bom は --format influx には使えません</translation>
    </message>
    <message>
        <source>%1 is given more than once</source>
        <translation>%1 が複数回指定されています</translation>
    </message>
    <message>
        <source>--%1 needs a number, not &quot;%2&quot;</source>
        <translation>--%1 には数値を指定してください（&quot;%2&quot; は使えません）</translation>
    </message>
    <message>
        <source>%1 read %2 at %3, reaching %4; recording ends</source>
        <translation>%1 が %3 に %2 を読み取り、%4 に達しました。記録を終えます</translation>
    </message>
    <message>
        <source>the wall clock stepped by %1 s between %2 and %3</source>
        <translation>壁時計が %2 と %3 の間で %1 秒飛びました</translation>
    </message>
    <message>
        <source>elapsed %1, readings: %2, failed: %3, %4</source>
        <translation>経過 %1、読み取り: %2、失敗: %3、%4</translation>
    </message>
    <message>
        <source>, left %1</source>
        <translation>、残り %1</translation>
    </message>
    <message>
        <source>no answer from the broker within %1 s</source>
        <translation>%1 秒以内にブローカーから応答がありません</translation>
    </message>
    <message>
        <source>unknown host %1</source>
        <translation>不明なホスト %1</translation>
    </message>
    <message>
        <source>TLS failed: %1</source>
        <translation>TLS に失敗しました: %1</translation>
    </message>
    <message>
        <source>lost the MQTT broker: %1; keeping the readings (%2 waiting, at most %3)</source>
        <translation>MQTT ブローカーとの接続が切れました: %1。読み取りを保持します（待ち %2、最大 %3）</translation>
    </message>
    <message>
        <source>the MQTT broker is back; sending %1 waiting readings</source>
        <translation>MQTT ブローカーに再接続しました。待っていた %1 件の読み取りを送ります</translation>
    </message>
    <message>
        <source>the MQTT queue is full (%1 readings); dropping the oldest</source>
        <translation>MQTT のキューがいっぱいです（%1 件）。古い読み取りから捨てます</translation>
    </message>
    <message>
        <source>connected to %1</source>
        <translation>%1 に接続しました</translation>
    </message>
    <message>
        <source>cannot connect to %1: %2</source>
        <translation>%1 に接続できません: %2</translation>
    </message>
    <message>
        <source>%1 readings not delivered to the MQTT broker</source>
        <translation>%1 件の読み取りを MQTT ブローカーに送れませんでした</translation>
    </message>
    <message>
        <source>%1 readings dropped from the full MQTT queue</source>
        <translation>いっぱいの MQTT キューから %1 件の読み取りを捨てました</translation>
    </message>
    <message>
        <source>MQTT: %1 readings delivered, %2 dropped (queue full), %3 not delivered</source>
        <translation>MQTT: 送った読み取り %1、捨てた読み取り %2（キューがいっぱい）、送れなかった読み取り %3</translation>
    </message>
    <message>
        <source>--mqtt needs mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://..., not &quot;%1&quot;</source>
        <translation>--mqtt には mqtt://[USER@]HOST[:PORT][/PREFIX] か mqtts://... を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>--mqtt takes no password, which anyone could read in the process list; give --mqtt-password-file or KVT3_MQTT_PASSWORD</source>
        <translation>--mqtt にはパスワードを書けません。プロセス一覧で誰にでも読めるためです。--mqtt-password-file か KVT3_MQTT_PASSWORD を使ってください</translation>
    </message>
    <message>
        <source>--mqtt takes no query or fragment: &quot;%1&quot;</source>
        <translation>--mqtt にはクエリもフラグメントも書けません: &quot;%1&quot;</translation>
    </message>
    <message>
        <source>the topic prefix of --mqtt may not hold + or #: &quot;%1&quot;</source>
        <translation>--mqtt のトピック接頭辞に + や # は使えません: &quot;%1&quot;</translation>
    </message>
    <message>
        <source>cannot open the password file %1: %2</source>
        <translation>パスワードファイル %1 を開けません: %2</translation>
    </message>
    <message>
        <source>the password file %1 is not a regular file</source>
        <translation>パスワードファイル %1 は通常のファイルではありません</translation>
    </message>
    <message>
        <source>the password file %1 does not belong to you; refused</source>
        <translation>パスワードファイル %1 はあなたのものではありません。使いません</translation>
    </message>
    <message>
        <source>the password file %1 is open to group or others (mode %2); refused: chmod 600 %1</source>
        <translation>パスワードファイル %1 はグループかその他に開かれています（モード %2）。使いません: chmod 600 %1</translation>
    </message>
    <message>
        <source>cannot read the password file %1: %2</source>
        <translation>パスワードファイル %1 を読めません: %2</translation>
    </message>
    <message>
        <source>--%1 needs --mqtt</source>
        <translation>--%1 には --mqtt が必要です</translation>
    </message>
    <message>
        <source>--mqtt-password-file needs a file name</source>
        <translation>--mqtt-password-file にはファイル名を指定してください</translation>
    </message>
    <message>
        <source>--mqtt-ca needs a file name</source>
        <translation>--mqtt-ca にはファイル名を指定してください</translation>
    </message>
    <message>
        <source>--mqtt-ca is only for mqtts://</source>
        <translation>--mqtt-ca は mqtts:// でのみ使えます</translation>
    </message>
    <message>
        <source>--mqtt-queue needs a whole number of at least 1, not &quot;%1&quot;</source>
        <translation>--mqtt-queue には 1 以上の整数を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>--mqtt-drain needs a whole number of seconds, not &quot;%1&quot;</source>
        <translation>--mqtt-drain には整数の秒数を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>--mqtt-keepalive needs 5 to 65535 seconds, not &quot;%1&quot;</source>
        <translation>--mqtt-keepalive には 5 から 65535 の秒数を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <source>Usage: kvt3ctl [--port COMn | --device PATH] [--baud 115200|38400] [--quiet]
               COMMAND [ARGS]

Talks to a KVT3 measuring unit on a serial port, with the same commands,
timeouts and COM map as the KVT3_Demo window. Every command first opens the
port and runs the four-step connection check.

Port:
  --port COMn       COM1 to COM20 through the window&apos;s COM map: the link
                    ${XDG_CONFIG_HOME:-~/.config}/KVT3_Demo/ports/COMn first,
                    then the fixed table (default COM3)
  --device PATH     any path, e.g. /dev/serial/by-id/usb-...; followed only to
                    a character device
  --baud RATE       115200 (default) or 38400
  --quiet           no messages on stderr but errors (--summary still prints)

Commands:
  check             print the unit&apos;s version, e.g. 1.02
  read [--peak] [--format csv|jsonl|influx]
                    print one reading (header and one line); with --peak also
                    the held maximum and minimum (PP, PM)
  record [--peak] [--period-ms N] [--count N | --duration DURATION]
         [-o FILE [--append]] [--split DURATION] [--utc]
         [--format csv|jsonl|influx] [--bom] [--summary]
         [--reconnect] [--align] [--stop-above X] [--stop-below X]
         [--mqtt URL [MQTT options]]
                    read every N ms (default 200, at least 20) on a fixed
                    schedule that does not drift, one flushed line per reading,
                    until N lines are written, DURATION has passed, or SIGINT /
                    SIGTERM (all normal ends, exit 0); --port and --device may
                    be given several times to read several units at once
  rate              print the current rate as the window shows it, e.g. 60Hz
  rate VALUE        write a rate, as its text (960Hz) or code (0-9, A); prints OK
  zero on|off       set / release the temporary zero shift (ZS / ZR); prints OK
  peak start|stop|reset
                    peak hold (PS / PH / PR); prints OK

Record options:
  -o FILE           write to FILE instead of stdout; an existing FILE is
                    refused (exit 2) unless --append is given
  --append          add to FILE; no second header; FILE may be a FIFO or a
                    character device
  --split DURATION  a new file at every whole multiple of DURATION (at least
                    1m) in local time, or in UTC with --utc: with 1d each file
                    starts at midnight; -o is a strftime pattern then, expanded
                    with the start of each file&apos;s span, e.g.
                    -o &apos;creep-%Y%m%d-%H%M.csv&apos;; each file has its own header
                    (and --bom); a row goes into the file of its time
  --utc             csv and jsonl times in UTC, e.g. 2026-12-17T05:03:07.215Z
  --format FORMAT   csv (default), jsonl or influx
  --bom             start the output with a UTF-8 byte-order mark (not with
                    influx)
  --summary         at the end, on stderr: readings, failed readings, and the
                    minimum, maximum, mean and sample standard deviation of
                    the numeric values
  --reconnect       on a failed reading or a lost line write a gap line, close
                    the port and run the check again once a second until the
                    unit answers, then go on (the other units meanwhile too);
                    without it, record stops at the first failure with exit 5
  --align           ticks on whole multiples of the period in wall-clock time
                    (...:07.200, ...:07.400), so that recordings made apart can
                    be joined on time
  --stop-above X, --stop-below X
                    end once a unit&apos;s value reaches or passes X: the row is
                    written, one line on stderr names the unit, the value and
                    the time, exit 6

MQTT (record):
  --mqtt URL        publish every reading to an MQTT broker, with or without
                    -o (without -o nothing goes to stdout); URL is
                    mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://... for TLS,
                    port 1883 or 8883 by default, PREFIX kvt3/&lt;host name&gt; by
                    default. Each reading goes to PREFIX/&lt;port&gt;/reading as the
                    JSON object --format jsonl writes, at QoS 1;
                    PREFIX/&lt;port&gt;/status is retained: &quot;online&quot; once the unit
                    has passed its check, &quot;offline&quot; at the end, and &quot;offline&quot;
                    is also the connection&apos;s will (a killed kvt3ctl or a cut
                    network). &lt;port&gt; is the unit&apos;s name as in the CSV columns,
                    with /, +, #, % and control characters written as %XX
  --mqtt-password-file FILE
                    the broker password, the file&apos;s first line; FILE must be
                    yours with no permission for group or others (chmod 600).
                    Otherwise the environment variable KVT3_MQTT_PASSWORD; a
                    password in the URL is refused
  --mqtt-ca FILE    mqtts: the CA certificate(s) to verify the broker with,
                    instead of the system&apos;s; the certificate and the host name
                    are always verified
  --mqtt-queue N    readings kept while the broker is unreachable, per unit
                    (default 100000); delivered in order once it is back; when
                    full the oldest are dropped, counted and reported
  --mqtt-drain SECONDS
                    at the end, wait at most this long for the queue to be
                    delivered (default 10); readings still not delivered are
                    counted, exit 7
  --mqtt-keepalive SECONDS
                    the MQTT keep-alive, 5 to 65535 (default 60): how soon a
                    silent connection is given up by either side
  kvt3ctl connects to the broker before it opens a port; when it cannot
  (refused, unknown host, bad password, bad certificate) it says why in one
  line and exits 7 without reading. Each unit has its own connection.

Several units: each is checked on its own line and all are read on one
schedule, at the same time; one row per tick, with the time it began. CSV
columns are named after each port (time,COM3,COM5; with --peak
time,COM3,COM3 max,COM3 min,COM5,...), a --device column after the device&apos;s
file name; JSON Lines has one object per unit per tick, with &quot;port&quot;, and the
line protocol one point per unit, tagged with it. A unit that fails its check
at the start is named, and nothing is recorded.

The schedule runs on the monotonic clock and the times follow the wall
clock; a step of the wall clock by more than a second is reported on stderr
and in the summary. When stderr is a terminal and --quiet is not given, a
status line (elapsed time, readings, failed readings, each unit&apos;s last value,
the time left) is rewritten once a second.

A DURATION is a number with s, m, h or d (90s, 10m, 1.5h, 1d); a plain number
is seconds. Each line reaches the output in one write, so a recording that is
killed leaves only whole lines, and a file&apos;s data is on the disk (fdatasync)
within a second of its line.

Output:
  csv     header time,value (time,value,max,min with --peak); lines end in LF;
          a field with a comma, quote, CR or LF is quoted as RFC 4180 says;
          a gap line has empty values
  jsonl   one object per line: &quot;time&quot;, &quot;value&quot; and &quot;number&quot; (and &quot;max&quot;,
          &quot;max_number&quot;, &quot;min&quot;, &quot;min_number&quot; with --peak); a number is the text
          parsed as a plain decimal, or null; a gap line has null texts and
          numbers and &quot;error&quot;: &quot;&lt;reason&gt;&quot;
  influx  InfluxDB line protocol, no header, one point per reading:
          kvt3,port=COM3 value=12.67,max=12.7,min=12.6 1765947787215000000
          port is the COM name or the --device file name; value, max and min
          are float fields when the text is a number, otherwise string
          fields text, max_text and min_text (an empty text is text=&quot;&quot;);
          a gap line is kvt3,port=COM3 error=&quot;&lt;reason&gt;&quot; &lt;time&gt;; the time is
          in ns since the epoch, the same instant as the CSV&apos;s; CR and LF in
          a text are written as spaces
  csv and jsonl times are local ISO 8601 with milliseconds and UTC offset,
  e.g. 2026-12-16T14:03:07.215+09:00, or with --utc UTC with a Z; texts are
  decoded as the window decodes them (up to a NUL byte, Shift_JIS), written
  as UTF-8.

Exit status:
  0  success (also record ended by SIGINT or SIGTERM)
  1  the output could not be written (also a --split file that exists
     already when its span begins)
  2  usage error: bad command, option or value, an existing output file, a
     device path that is not a character device; nothing is sent to the unit
  3  the port cannot be opened: missing, permission denied, or held by
     another program (named with its pid where it can be found)
  4  the unit did not verify: the failed step 1-4 and what it expected
  5  an exchange failed after the check
  6  record: a value reached --stop-above or --stop-below
  7  record --mqtt: the broker could not be reached or refused the
     connection at the start, or readings were still not delivered at the end
</source>
        <translation>使い方: kvt3ctl [--port COMn | --device PATH] [--baud 115200|38400] [--quiet]
               COMMAND [ARGS]

シリアルポート上の KVT3 計測ユニットと、KVT3_Demo ウィンドウと同じコマンド、
タイムアウト、COM 割り当てで通信します。どのコマンドも、まずポートを開いて
4 ステップの接続確認を行います。

ポート:
  --port COMn       COM1 から COM20。ウィンドウと同じ COM 割り当てで、まずリンク
                    ${XDG_CONFIG_HOME:-~/.config}/KVT3_Demo/ports/COMn、
                    なければ固定の表を使います（既定 COM3）
  --device PATH     任意のパス（例: /dev/serial/by-id/usb-...）。キャラクタ
                    デバイスに至る場合だけ辿ります
  --baud RATE       115200（既定）または 38400
  --quiet           エラー以外のメッセージを stderr に出しません（--summary は
                    出力されます）

コマンド:
  check             ユニットのバージョンを表示します（例: 1.02）
  read [--peak] [--format csv|jsonl|influx]
                    読み取り値を 1 つ表示します（ヘッダと 1 行）。--peak では
                    ホールドした最大値と最小値（PP, PM）も表示します
  record [--peak] [--period-ms N] [--count N | --duration DURATION]
         [-o FILE [--append]] [--split DURATION] [--utc]
         [--format csv|jsonl|influx] [--bom] [--summary]
         [--reconnect] [--align] [--stop-above X] [--stop-below X]
         [--mqtt URL [MQTT options]]
                    N ms ごと（既定 200、最小 20）にずれない固定の予定で読み取り、
                    読み取りごとに 1 行をフラッシュして書きます。N 行を書いたとき、
                    DURATION が経ったとき、または SIGINT / SIGTERM で終わります
                    （いずれも正常終了、終了コード 0）。--port と --device を
                    何度も指定すると、複数のユニットを同時に読み取ります
  rate              現在の計測周波数をウィンドウと同じ表記で表示します（例: 60Hz）
  rate VALUE        計測周波数を表記（960Hz）かコード（0-9, A）で書き込みます。
                    OK を表示します
  zero on|off       一時的ゼロシフトの設定 / 解除（ZS / ZR）。OK を表示します
  peak start|stop|reset
                    ピークホールド（PS / PH / PR）。OK を表示します

record のオプション:
  -o FILE           stdout ではなく FILE に書きます。既存の FILE は --append が
                    なければ拒否します（終了コード 2）
  --append          FILE に追記します。ヘッダは繰り返しません。FILE は FIFO や
                    キャラクタデバイスでも構いません
  --split DURATION  ローカル時刻（--utc では UTC）で DURATION のちょうど倍数
                    ごとに新しいファイルを始めます（最小 1m）。1d なら各ファイルは
                    0 時に始まります。このとき -o は strftime のパターンで、各
                    ファイルの区間の始まりで展開します（例:
                    -o &apos;creep-%Y%m%d-%H%M.csv&apos;）。各ファイルに自分のヘッダ（と
                    --bom）があり、行はその時刻のファイルに入ります
  --utc             csv と jsonl の時刻を UTC で書きます（例:
                    2026-12-17T05:03:07.215Z）
  --format FORMAT   csv（既定）、jsonl または influx
  --bom             出力の先頭に UTF-8 のバイトオーダーマークを付けます（influx
                    では使えません）
  --summary         終了時に stderr へ、読み取り回数、失敗した読み取り、数値の
                    最小値、最大値、平均値、標本標準偏差を出します
  --reconnect       読み取りの失敗や回線の切断で欠測行を書き、ポートを閉じて、
                    ユニットが応答するまで 1 秒ごとに接続確認をやり直してから
                    続けます（その間も他のユニットは続けます）。付けなければ、
                    record は最初の失敗で終了コード 5 で止まります
  --align           ティックを壁時計の時刻で周期のちょうど倍数に置きます
                    （...:07.200、...:07.400）。別々に取った記録を時刻で
                    突き合わせられます
  --stop-above X, --stop-below X
                    ユニットの値が X に達するか越えたら終わります: その行を
                    書き、stderr にユニット、値、時刻を 1 行で示し、終了コード 6

MQTT（record）:
  --mqtt URL        読み取りを一つ残らず MQTT ブローカーに送ります。-o と併用
                    できます（-o がなければ標準出力には何も書きません）。URL は
                    mqtt://[USER@]HOST[:PORT][/PREFIX]、TLS では mqtts://...
                    です。ポートの既定は 1883 または 8883、PREFIX の既定は
                    kvt3/&lt;ホスト名&gt; です。読み取りはそれぞれ --format jsonl が
                    書く JSON オブジェクトとして PREFIX/&lt;port&gt;/reading に QoS 1
                    で送ります。PREFIX/&lt;port&gt;/status は保持（retained）され、
                    ユニットが接続確認に通ると &quot;online&quot;、終わると &quot;offline&quot; に
                    なります。&quot;offline&quot; は接続の will でもあるので、kvt3ctl が
                    強制終了されてもネットワークが切れてもそうなります。&lt;port&gt; は
                    CSV の列と同じユニットの名前で、/、+、#、% と制御文字は %XX
                    と書きます
  --mqtt-password-file FILE
                    ブローカーのパスワード（ファイルの 1 行目）。FILE は自分の
                    もので、グループとその他の権限がないこと（chmod 600）。
                    なければ環境変数 KVT3_MQTT_PASSWORD を使います。URL の中の
                    パスワードは受け付けません
  --mqtt-ca FILE    mqtts: システムの CA の代わりにブローカーを検証する CA 証明書。
                    証明書とホスト名は必ず検証します
  --mqtt-queue N    ブローカーに届かない間にユニットごとに保持する読み取りの数
                    （既定 100000）。戻ると順に送ります。いっぱいになると古い
                    ものから捨て、数えて報告します
  --mqtt-drain SECONDS
                    終わりにキューが送り終わるのを最長この秒数待ちます（既定
                    10）。それでも送れなかった読み取りは数えて、終了コード 7
  --mqtt-keepalive SECONDS
                    MQTT のキープアライブ、5〜65535（既定 60）: 黙った接続を
                    双方がどれだけで諦めるか
  kvt3ctl はポートを開く前にブローカーに接続します。接続できないとき（拒否、
  不明なホスト、誤ったパスワード、誤った証明書）は理由を 1 行で示し、何も
  読み取らずに終了コード 7 で終わります。ユニットごとに接続を持ちます。

複数のユニット: それぞれを自分の回線で確認し、すべてを 1 つの予定で同時に
読み取ります。ティックごとに 1 行で、時刻はティックの始まりです。CSV の列は
各ポートの名前です（time,COM3,COM5。--peak では time,COM3,COM3 max,
COM3 min,COM5,...）。--device の列はデバイスのファイル名です。JSON Lines
ではティックごと、ユニットごとに 1 つのオブジェクトで、&quot;port&quot; を持ちます。
ラインプロトコルではユニットごとに 1 点で、ポートをタグに持ちます。開始時の
確認に失敗したユニットは名前を示し、何も記録しません。

予定は単調時計で進み、時刻は壁時計に従います。壁時計が 1 秒を超えて飛んだ
ときは stderr と集計で知らせます。stderr が端末で --quiet がないときは、
状態行（経過時間、読み取り回数、失敗した読み取り、各ユニットの最後の値、
残り時間）を 1 秒ごとに書き直します。

DURATION は s、m、h、d の付いた数です（90s、10m、1.5h、1d）。単位のない数は
秒です。各行は 1 回の書き込みで出力に届くので、強制終了された記録にも完全な
行だけが残ります。ファイルのデータは行を書いてから 1 秒以内にディスクに
同期します（fdatasync）。

出力:
  csv     ヘッダは time,value（--peak では time,value,max,min）。行末は LF。
          カンマ、引用符、CR、LF を含むフィールドは RFC 4180 のとおり引用符で
          囲みます。欠測行の値は空です
  jsonl   1 行に 1 つのオブジェクト: &quot;time&quot;、&quot;value&quot;、&quot;number&quot;（--peak では
          &quot;max&quot;、&quot;max_number&quot;、&quot;min&quot;、&quot;min_number&quot; も）。number はテキストを
          10 進数として読んだ値か null。欠測行はテキストと数値が null で、
          &quot;error&quot;: &quot;&lt;理由&gt;&quot; を持ちます
  influx  InfluxDB ラインプロトコル。ヘッダはなく、読み取りごとに 1 ポイント:
          kvt3,port=COM3 value=12.67,max=12.7,min=12.6 1765947787215000000
          port は COM 名か --device のファイル名。value、max、min はテキストが
          数値なら float フィールド、そうでなければ文字列フィールド text、
          max_text、min_text（空のテキストは text=&quot;&quot;）。欠測行は
          kvt3,port=COM3 error=&quot;&lt;理由&gt;&quot; &lt;時刻&gt;。時刻はエポックからの ns で、
          CSV と同じ時点です。テキスト中の CR と LF は空白として書きます
  csv と jsonl の time はミリ秒と UTC オフセット付きのローカル ISO 8601 です
  （例: 2026-12-16T14:03:07.215+09:00）。--utc では Z の付いた UTC です。
  テキストはウィンドウと同じく（NUL バイトまで、Shift_JIS として）解読し、
  UTF-8 で書きます。

終了コード:
  0  成功（SIGINT や SIGTERM で終わった record も）
  1  出力を書き込めませんでした（区間の始まりに --split のファイルが既に
     あった場合も）
  2  使い方の誤り: 不正なコマンド、オプション、値、既存の出力ファイル、
     キャラクタデバイスでないデバイスパス。ユニットには何も送りません
  3  ポートを開けません: 存在しない、アクセスが拒否された、または他の
     プログラムが使用中（分かる場合はその名前と pid を示します）
  4  ユニットを確認できませんでした: 失敗したステップ 1-4 と期待した応答
  5  接続確認の後で通信に失敗しました
  6  record: 値が --stop-above または --stop-below に達しました
  7  record --mqtt: 開始時にブローカーに届かないか接続を拒否された、または
     終わりに送れなかった読み取りが残りました
</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>Ranking</name>
    <message>
        <source>制御文字が含まれています。</source>
        <translation>It contains control characters.</translation>
    </message>
    <message>
        <source>空白が含まれています。</source>
        <translation>It contains spaces.</translation>
    </message>
    <message>
        <source>使えるのは「https://」か「http://」で始まる指定だけです。</source>
        <translation>Only addresses beginning with &quot;https://&quot; or &quot;http://&quot; can be used.</translation>
    </message>
    <message>
        <source>パス（「/」から後）は付けられません。ホスト名とポートまでで書いてください。</source>
        <translation>It cannot include a path (anything from &quot;/&quot; onwards). Give only the host name and, if needed, the port.</translation>
    </message>
    <message>
        <source>ホスト名がありません。</source>
        <translation>The host name is missing.</translation>
    </message>
    <message>
        <source>ポートは 1 から 65535 までの数で書いてください。</source>
        <translation>Give the port as a number from 1 to 65535.</translation>
    </message>
    <message>
        <source>サーバーの応答: %1、%2</source>
        <translation>The server&apos;s answer: %1, %2</translation>
    </message>
    <message>
        <source>ステータス行なし</source>
        <translation>no status line</translation>
    </message>
    <message>
        <source>タイトルなし</source>
        <translation>no title</translation>
    </message>
    <message>
        <source>タイトル「%1」</source>
        <translation>title &quot;%1&quot;</translation>
    </message>
    <message>
        <source>%1 %2 ビット</source>
        <translation>%1 %2 bits</translation>
    </message>
    <message>
        <source>信頼できる認証局が発行したものではありません</source>
        <translation>it was not issued by a trusted certificate authority</translation>
    </message>
    <message>
        <source>有効期限 (%1) が切れています</source>
        <translation>it expired on %1</translation>
    </message>
    <message>
        <source>有効期間の始まり (%1) より前です</source>
        <translation>it is not valid until %1</translation>
    </message>
    <message>
        <source>なし</source>
        <translation>none</translation>
    </message>
    <message>
        <source>「%1」のものではありません（証明書の名前: %2）</source>
        <translation>it is not for &quot;%1&quot; (names on the certificate: %2)</translation>
    </message>
    <message>
        <source>鍵が短すぎます（%1）</source>
        <translation>its key is too short (%1)</translation>
    </message>
    <message>
        <source>確かめられませんでした（%1）</source>
        <translation>it could not be verified (%1)</translation>
    </message>
    <message>
        <source>サーバー「%1」の証明書を受け入れられません: %2。</source>
        <translation>The certificate of the server &quot;%1&quot; cannot be accepted: %2.</translation>
    </message>
    <message>
        <source>、</source>
        <translation>; </translation>
    </message>
</context>
<context>
    <name>SerialDevice</name>
    <message>
        <source>（見つかりません）</source>
        <translation> (not found)</translation>
    </message>
    <message>
        <source>（使用中）</source>
        <translation> (in use)</translation>
    </message>
    <message>
        <source>（シリアルポートではありません）</source>
        <translation> (not a serial port)</translation>
    </message>
    <message>
        <source>今は見つかりません。</source>
        <translation>It cannot be found at the moment.</translation>
    </message>
    <message>
        <source>ほかのプログラムが使っています。</source>
        <translation>Another program is using it.</translation>
    </message>
    <message>
        <source>使う権限がありません。</source>
        <translation>You have no permission to use it.</translation>
    </message>
    <message>
        <source>シリアルポートではありません。</source>
        <translation>It is not a serial port.</translation>
    </message>
    <message>
        <source>%1 を使う権限がありません。</source>
        <translation>You have no permission to use %1.</translation>
    </message>
    <message>
        <source>%1 を使う権限がありません。 (所有者 %2、グループ %3) 管理者に使えるようにしてもらってください。</source>
        <translation>You have no permission to use %1 (owner %2, group %3). Ask your administrator to give you access to it.</translation>
    </message>
    <message>
        <source>%1 を使う権限がありません。グループ %2 には加わっていますが、まだ有効になっていません。ログインし直してください。</source>
        <translation>You have no permission to use %1. You have joined the group %2, but that does not take effect until you log in again. Log out, then log back in.</translation>
    </message>
    <message>
        <source>%1 を使う権限がありません。このデバイスはグループ %2 のものです。端末で「sudo usermod -aG %3 $USER」と入力してグループに加わり、ログインし直してください。</source>
        <translation>You have no permission to use %1. The device belongs to the group %2. Join the group by typing &quot;sudo usermod -aG %3 $USER&quot; in a terminal, then log out and log back in.</translation>
    </message>
    <message>
        <source>デバイスが見つかりません。アダプターがつながっているか、「設定変更」で選んだポートが合っているか確かめてください。</source>
        <translation>The device cannot be found. Check that the adapter is plugged in and that the port chosen in &quot;Settings&quot; is the right one.</translation>
    </message>
    <message>
        <source>ほかのプログラムがこのデバイスを使っています。そのプログラムを終了してから、もう一度試してください。</source>
        <translation>Another program is using this device. Quit that program, then try again.</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>%1 (プロセス番号 %2)</source>
        <translation>%1 (process %2)</translation>
    </message>
    <message>
        <source>%1 ほかがこのデバイスを使っています。それらのプログラムを終了してから、もう一度試してください。</source>
        <translation>%1 and others are using this device. Quit those programs, then try again.</translation>
    </message>
    <message>
        <source>%1 がこのデバイスを使っています。そのプログラムを終了してから、もう一度試してください。</source>
        <translation>%1 is using this device. Quit that program, then try again.</translation>
    </message>
    <message>
        <source>%1 がこのデバイスを使っています。それらのプログラムを終了してから、もう一度試してください。</source>
        <translation>%1 are using this device. Quit those programs, then try again.</translation>
    </message>
    <message>
        <source>%1 はシリアルポートではありません。「設定変更」で、アダプターなどシリアルポートのデバイスを選んでください。</source>
        <translation>%1 is not a serial port. In &quot;Settings&quot;, choose a serial device such as your adapter.</translation>
    </message>
</context>
<context>
    <name>ShiftJis</name>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
</context>
<context>
    <name>SystemError</name>
    <message>
        <source>原因はわかりません</source>
        <translation>Cause unknown</translation>
    </message>
    <message>
        <source>権限がありません</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>読み取り専用のファイルシステムです</source>
        <translation>Read-only file system</translation>
    </message>
    <message>
        <source>ディスクがいっぱいです</source>
        <translation>The disk is full</translation>
    </message>
    <message>
        <source>ディスクの使用量の上限に達しています</source>
        <translation>The disk quota is used up</translation>
    </message>
    <message>
        <source>ファイルまたはフォルダがありません</source>
        <translation>No such file or folder</translation>
    </message>
    <message>
        <source>フォルダではないものがパスの途中にあります</source>
        <translation>Part of the path is not a folder</translation>
    </message>
    <message>
        <source>ファイルではなくフォルダです</source>
        <translation>It is a folder, not a file</translation>
    </message>
    <message>
        <source>同じ名前のものがすでにあります</source>
        <translation>Something with that name already exists</translation>
    </message>
    <message>
        <source>名前が長すぎます</source>
        <translation>The name is too long</translation>
    </message>
    <message>
        <source>シンボリックリンクが循環しています</source>
        <translation>The symbolic links form a loop</translation>
    </message>
    <message>
        <source>開いているファイルが多すぎます</source>
        <translation>Too many open files</translation>
    </message>
    <message>
        <source>使用中です</source>
        <translation>In use</translation>
    </message>
    <message>
        <source>入出力エラーが起きました</source>
        <translation>An input/output error occurred</translation>
    </message>
    <message>
        <source>メモリが足りません</source>
        <translation>Not enough memory</translation>
    </message>
    <message>
        <source>ファイルが大きすぎます</source>
        <translation>The file is too large</translation>
    </message>
    <message>
        <source>別のファイルシステムへは移せません</source>
        <translation>It cannot be moved to another file system</translation>
    </message>
    <message>
        <source>この操作には使えません</source>
        <translation>This operation is not supported here</translation>
    </message>
    <message>
        <source>システムエラー %1</source>
        <translation>System error %1</translation>
    </message>
</context>
<context>
    <name>TCommentForm</name>
    <message>
        <source>アップロードの確認</source>
        <translation>Confirm Upload</translation>
    </message>
    <message>
        <source>ゲーム名</source>
        <translation>Game</translation>
    </message>
    <message>
        <source>お名前</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>メールアドレス</source>
        <translation>E-mail address</translation>
    </message>
    <message>
        <source>スコア</source>
        <translation>Score</translation>
    </message>
    <message>
        <source>コメント</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>（コメントの編集ができます）&#x3000;&#x3000;</source>
        <translation>(you can edit the comment)&#x3000;&#x3000;</translation>
    </message>
    <message>
        <source>アップロードする</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>アップロードしない</source>
        <translation>Don&apos;t Upload</translation>
    </message>
    <message>
        <source>前回の登録：成功</source>
        <translation>Last time: registered</translation>
    </message>
    <message>
        <source>前回の登録：失敗</source>
        <translation>Last time: failed</translation>
    </message>
    <message>
        <source>前回の登録：結果不明</source>
        <translation>Last time: result unknown</translation>
    </message>
    <message>
        <source>前回：登録しませんでした</source>
        <translation>Last time: not sent</translation>
    </message>
    <message>
        <source>次の文字は Shift-JIS で表せないため送れません。取り除くか書き換えてから「アップロードする」を押してください。

コメント: %1</source>
        <translation>The following characters cannot be sent because Shift-JIS cannot represent them. Remove or replace them, then press &quot;Upload&quot;.

Comment: %1</translation>
    </message>
    <message>
        <source>メールアドレス「%1」の前後または途中に空白があります。このまま送ると、ランキングでは空白のないアドレスとは別の人として扱われます。

直すには「アップロードしない」を押して、「設定変更」で直してください。</source>
        <translation>The e-mail address &quot;%1&quot; has spaces before, after or inside it. If it is sent like this, the ranking will treat it as belonging to a different person than the same address without spaces.

To correct it, press &quot;Don&apos;t Upload&quot;, then fix the address in &quot;Settings&quot;.</translation>
    </message>
    <message>
        <source>このまま送る</source>
        <translation>Send Anyway</translation>
    </message>
    <message>
        <source>送らない</source>
        <translation>Don&apos;t Send</translation>
    </message>
    <message>
        <source>ランキングサーバーの設定「%1」は使えません。%2「設定変更」で直してください。</source>
        <translation>The ranking server setting &quot;%1&quot; cannot be used. %2 Correct it in &quot;Settings&quot;.</translation>
    </message>
    <message>
        <source>TLS を使えないため送りませんでした。Qt の OpenSSL のバックエンド (libqt6network6 と libssl3) が入っているか確かめてください。</source>
        <translation>Nothing was sent because TLS is not available. Check that Qt&apos;s OpenSSL backend (libqt6network6 and libssl3) is installed.</translation>
    </message>
    <message>
        <source>ランキングに送信しています…</source>
        <translation>Sending to the ranking server…</translation>
    </message>
    <message>
        <source>サーバー「%1」が要求を受け取る前に答えを返しました。</source>
        <translation>The server &quot;%1&quot; answered before it had received the request.</translation>
    </message>
    <message>
        <source>%1、ページが途中で切れています</source>
        <translation>%1; the page was cut short</translation>
    </message>
    <message>
        <source>サーバー「%1」がページを返さずに接続を閉じました。</source>
        <translation>The server &quot;%1&quot; closed the connection without returning a page.</translation>
    </message>
    <message>
        <source>サーバー「%1」との接続がページの届く前に切れました。</source>
        <translation>The connection to the server &quot;%1&quot; was lost before the page arrived.</translation>
    </message>
    <message>
        <source>サーバー「%1」が見つかりませんでした。「設定変更」でランキングサーバーの設定を確かめてください。</source>
        <translation>The server &quot;%1&quot; could not be found. Check the ranking server setting in &quot;Settings&quot;.</translation>
    </message>
    <message>
        <source>サーバー「%1」に接続を断られました。ランキングサーバーが動いているか、「設定変更」のランキングサーバーの設定が合っているか確かめてください。</source>
        <translation>The server &quot;%1&quot; refused the connection. Check that the ranking server is running and that the ranking server setting in &quot;Settings&quot; is right.</translation>
    </message>
    <message>
        <source>サーバー「%1」へのネットワークがつながっていません。</source>
        <translation>There is no network connection to the server &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>サーバー「%1」に接続できませんでした。 (エラー %2)</source>
        <translation>Could not connect to the server &quot;%1&quot;. (Error %2)</translation>
    </message>
    <message>
        <source>サーバー「%1」との TLS のハンドシェイクに失敗しました。TLS を話すサーバーか（http:// ではないか）確かめてください。</source>
        <translation>The TLS handshake with the server &quot;%1&quot; failed. Check that the server speaks TLS (and is not an http:// server).</translation>
    </message>
    <message>
        <source>サーバー「%1」から %2 秒以内に答えがありませんでした。</source>
        <translation>The server &quot;%1&quot; did not answer within %2 seconds.</translation>
    </message>
    <message>
        <source>サーバー「%1」との TLS のハンドシェイクが %2 秒以内に終わりませんでした。</source>
        <translation>The TLS handshake with the server &quot;%1&quot; did not finish within %2 seconds.</translation>
    </message>
    <message>
        <source>サーバー「%1」に %2 秒以内に接続できませんでした。</source>
        <translation>Could not connect to the server &quot;%1&quot; within %2 seconds.</translation>
    </message>
    <message>
        <source>答えを待たずにダイアログを閉じました。</source>
        <translation>The dialog was closed without waiting for the answer.</translation>
    </message>
    <message>
        <source>TLS を使えないため送りませんでした。プログラムのフォルダに tls\qschannelbackend.dll があるか確かめてください。</source>
        <translation>Nothing was sent because TLS is not available. Check that tls\qschannelbackend.dll is in the program&apos;s folder.</translation>
    </message>
</context>
<context>
    <name>TMenuForm</name>
    <message>
        <source>ランキング登録</source>
        <translation>Ranking Entry</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>アップロード</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimize</translation>
    </message>
    <message>
        <source>設定変更&#x3000;&#x3000;</source>
        <translation>Settings&#x3000;&#x3000;</translation>
    </message>
    <message>
        <source>設定を読み込めませんでした。
%1</source>
        <translation>The settings could not be read.
%1</translation>
    </message>
</context>
<context>
    <name>TSetupForm</name>
    <message>
        <source>ランキング登録の設定</source>
        <translation>Ranking Entry Settings</translation>
    </message>
    <message>
        <source>&#x3000;個人情報設定&#x3000;</source>
        <translation>&#x3000;Your details&#x3000;</translation>
    </message>
    <message>
        <source>お名前</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>メールアドレス</source>
        <translation>E-mail address</translation>
    </message>
    <message>
        <source>デフォルトのコメント</source>
        <translation>Default comment</translation>
    </message>
    <message>
        <source>&#x3000;通信設定&#x3000;</source>
        <translation>&#x3000;Connection&#x3000;</translation>
    </message>
    <message>
        <source>COM ポート</source>
        <translation>COM port</translation>
    </message>
    <message>
        <source>9600 bps で通信する</source>
        <translation>Use 9600 bps</translation>
    </message>
    <message>
        <source>ランキングサーバー</source>
        <translation>Ranking server</translation>
    </message>
    <message>
        <source>https://ホスト名[:ポート]</source>
        <translation>https://host[:port]</translation>
    </message>
    <message>
        <source>空欄のときの送り先はこの版の仮のアドレスで、どこにもつながりません。登録先のサーバーを指定してください。</source>
        <translation>If empty, scores go to this edition&apos;s placeholder address, which leads nowhere. Enter your ranking server.</translation>
    </message>
    <message>
        <source>レジストリ嫌い、INI ファイルに保存して！</source>
        <translation>No registry for me: use an INI file!</translation>
    </message>
    <message>
        <source>アップロードに成功したら自動で閉じる</source>
        <translation>Close after a successful upload</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>次の文字は Shift-JIS で表せないため保存できません。取り除くか書き換えてから「保存」を押してください。

%1</source>
        <translation>The following characters cannot be saved because Shift-JIS cannot represent them. Remove or replace them, then press &quot;Save&quot;.

%1</translation>
    </message>
    <message>
        <source>ランキングサーバーの指定を保存できません。%1

例: https://ranking.example.org
&#x3000;  https://ranking.example.org:8443
&#x3000;  192.168.1.10:8080（TLS なし）</source>
        <translation>The ranking server setting cannot be saved. %1

Examples:
https://ranking.example.org
https://ranking.example.org:8443
192.168.1.10:8080 (without TLS)</translation>
    </message>
    <message>
        <source>メールアドレス「%1」の前後または途中に空白があります。ランキングでは空白のないアドレスとは別の人として扱われます。

空白を取り除いてから「保存」を押してください。このままでよければ、もう一度「保存」を押してください。</source>
        <translation>The e-mail address &quot;%1&quot; has spaces before, after or inside it. The ranking treats such an address as belonging to a different person than the same address without spaces.

Remove the spaces, then press &quot;Save&quot;. If the address is right as it is, press &quot;Save&quot; again.</translation>
    </message>
    <message>
        <source>設定を保存できませんでした。
%1</source>
        <translation>The settings could not be saved.
%1</translation>
    </message>
    <message>
        <source>ポート %1 を保存しましたが、%2
このままでは「アップロード」で開けません。</source>
        <translation>The port %1 has been saved. %2
As things stand, &quot;Upload&quot; cannot open it.</translation>
    </message>
    <message>
        <source>%1 はシリアルポートではありません。
このままでは「アップロード」で開けません。それでも保存しますか？</source>
        <translation>%1 is not a serial port.
As things stand, &quot;Upload&quot; cannot open it. Save it anyway?</translation>
    </message>
    <message>
        <source>このまま保存</source>
        <translation>Save Anyway</translation>
    </message>
    <message>
        <source>戻る</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>INI ファイルがプログラムと同じフォルダにあります:
%1

このファイルがあるかぎり、次の起動でもその内容が使われ、ここでの変更は次のファイルに保存されても読まれません:
%2

INI ファイルの名前を %3 に変えて（消しはしません）、変更が次の起動でも使われるようにしますか？それとも INI ファイルに保存し続けますか？</source>
        <translation>There is an INI file in the program&apos;s folder:
%1

As long as it is there, every start uses its contents, and changes made here are saved to the following file but never read:
%2

Rename the INI file to %3 (it is not deleted) so that your changes are used from the next start? Or keep saving to the INI file?</translation>
    </message>
    <message>
        <source>名前を変えて保存</source>
        <translation>Rename and Save</translation>
    </message>
    <message>
        <source>INI ファイルに保存</source>
        <translation>Save to INI File</translation>
    </message>
    <message>
        <source>INI ファイルに保存するには、INI の欄にチェックを入れて「保存」を押してください。</source>
        <translation>To save to the INI file, tick the INI file option and press &quot;Save&quot;.</translation>
    </message>
    <message>
        <source>管理者に頼んで、次の INI ファイルを削除してもらってください:
%1</source>
        <translation>Ask your administrator to delete this INI file:
%1</translation>
    </message>
    <message>
        <source>設定は次のファイルに保存しましたが、INI ファイルの名前を変えられませんでした (%1):
%2

このままでは次の起動でも INI ファイルの内容が使われます。%3</source>
        <translation>The INI file could not be renamed (%1). The settings were saved to this file:
%2

As things stand, the next start will still use the contents of the INI file. %3</translation>
    </message>
    <message>
        <source>書き込む権限がありません</source>
        <translation>you have no permission to write to that folder</translation>
    </message>
    <message>
        <source>読み取り専用です</source>
        <translation>that folder is read-only</translation>
    </message>
    <message>
        <source>ファイルを作れません（%1）</source>
        <translation>the file cannot be created in that folder (%1)</translation>
    </message>
    <message>
        <source>INI ファイルに保存できません。

INI ファイルはプログラムと同じフォルダに作りますが、このフォルダには%1:
%2

設定はこれまでどおり次のファイルに保存します:
%3</source>
        <translation>The settings cannot be saved to an INI file.

The INI file goes in the program&apos;s folder, but %1:
%2

The settings will be saved to this file as before:
%3</translation>
    </message>
</context>
<context>
    <name>TUploadForm</name>
    <message>
        <source>ファイルの結果: %1 件中、受信 %2 件 (うちスコアのないもの %3 件)、受信できなかったもの %4 件</source>
        <translation>Files: %2 of %1 received (%3 of them without a score), %4 not received</translation>
    </message>
    <message>
        <source>ランキング登録の結果: 成功 %1 件、失敗 %2 件、結果不明 %3 件、登録しなかったもの %4 件</source>
        <translation>Ranking results: %1 registered, %2 failed, %3 unknown, %4 not sent</translation>
    </message>
    <message>
        <source>アップロード</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>%1 を受信中… %2 バイト</source>
        <translation>Receiving %1… %2 bytes</translation>
    </message>
    <message>
        <source>%1: %2 バイトを受信しました</source>
        <translation>%1: %2 bytes received</translation>
    </message>
    <message>
        <source>%1: %2 バイトで受信が止まりました</source>
        <translation>%1: receiving stopped at %2 bytes</translation>
    </message>
    <message>
        <source>現在通信を行っています。<byte value="xd"/>
通信を中断して終了してよろしいか？</source>
        <translation>Communication is in progress.<byte value="xd"/>
Stop it and close the window?</translation>
    </message>
    <message>
        <source>未接続</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>ポートが選ばれていません。「設定変更」で COM ポートを選んでください。</source>
        <translation>No port has been chosen. Choose the COM port in &quot;Settings&quot;.</translation>
    </message>
    <message>
        <source>%1 を開けませんでした。 (Error: %2)</source>
        <translation>Could not open %1. (Error: %2)</translation>
    </message>
    <message>
        <source>%1 を %2 デバイスとして開きました。</source>
        <translation>Opened %1 (%2).</translation>
    </message>
    <message>
        <source>%1 を低遅延モードにできませんでした (Error: %2)。USB 変換アダプターでは転送が遅くなることがあります。</source>
        <translation>Could not put %1 into low-latency mode (Error: %2). Transfers through a USB serial adapter may be slow.</translation>
    </message>
    <message>
        <source>Communication Error: %1</source>
        <translation>Communication error: %1</translation>
    </message>
    <message>
        <source>%1 との接続が切れました。ポートを閉じます。ケーブルを確かめて、もう一度「アップロード」を押してください。</source>
        <translation>The connection to %1 was lost. The port has been closed. Check the cable, then press &quot;Upload&quot; again.</translation>
    </message>
    <message>
        <source>データの受信中にエラーが発生しました。</source>
        <translation>An error occurred while receiving data.</translation>
    </message>
    <message>
        <source>データの送信中にエラーが発生しました。</source>
        <translation>An error occurred while sending data.</translation>
    </message>
    <message>
        <source>受信した行が %1 バイトを超えたため、超えた分を捨てます。</source>
        <translation>A received line was longer than %1 bytes; the rest of it is discarded.</translation>
    </message>
    <message>
        <source>応答を待っています</source>
        <translation>Waiting for a reply</translation>
    </message>
    <message>
        <source>応答がありません</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>WonderSwan/WonderWitch からの応答がありません。</source>
        <translation>No reply from the WonderSwan/WonderWitch.</translation>
    </message>
    <message>
        <source>ファイルの一覧を取得中</source>
        <translation>Getting the list of files</translation>
    </message>
    <message>
        <source>ScoreFile not found</source>
        <translation>No score file found</translation>
    </message>
    <message>
        <source> /ram0 からスコアファイルが見つかりませんでした。</source>
        <translation>No score files were found in /ram0.</translation>
    </message>
    <message>
        <source>%1 を処理中</source>
        <translation>Processing %1</translation>
    </message>
    <message>
        <source>アップロードを終えましたが、受信中にデータが失われました</source>
        <translation>Upload finished, but data was lost while receiving</translation>
    </message>
    <message>
        <source>受信中にデータが %1 回失われました。一覧にないファイルや受信に失敗したファイルがあれば、もう一度アップロードしてください。</source>
        <translation>Data was lost while receiving (losses: %1). If a file was missing from the list or failed to arrive, upload again.</translation>
    </message>
    <message>
        <source>アップロードを終えましたが、受信できなかったファイルがあります</source>
        <translation>Upload finished, but some files were not received</translation>
    </message>
    <message>
        <source>アップロードが完了しました</source>
        <translation>Upload complete</translation>
    </message>
    <message>
        <source>ファイルの取得に失敗しました。</source>
        <translation>Could not get the file.</translation>
    </message>
    <message>
        <source>%1 が %2 バイトを超えたため、受信を中止しました。</source>
        <translation>Stopped receiving %1: it is larger than %2 bytes.</translation>
    </message>
    <message>
        <source>ファイルの受信に失敗しました。</source>
        <translation>Could not receive the file.</translation>
    </message>
    <message>
        <source>%1 は形式が異なります</source>
        <translation>%1 is in an unknown format</translation>
    </message>
    <message>
        <source>%1 には登録するスコアがありません (ゲーム ID %2)</source>
        <translation>%1 holds no score to register (game ID %2)</translation>
    </message>
    <message>
        <source>ランキングの登録に成功しました</source>
        <translation>Registered with the ranking</translation>
    </message>
    <message>
        <source>ランキングの登録に失敗しました</source>
        <translation>Registration with the ranking failed</translation>
    </message>
    <message>
        <source>ランキングに登録された可能性がありますが、結果はわかりません</source>
        <translation>The score may have been registered, but the result is unknown</translation>
    </message>
    <message>
        <source>ランキングの登録を行いませんでした</source>
        <translation>Not registered with the ranking</translation>
    </message>
    <message>
        <source>&#x3000;原因: %1</source>
        <translation>&#x3000;Cause: %1</translation>
    </message>
    <message>
        <source>&#x3000;ランキングのページで登録されたか確かめてから、登録し直してください。付属のランキングサーバーなら、同じ登録は一度だけ記録されます。</source>
        <translation>&#x3000;Check on the ranking page whether the score was registered before you register it again. The bundled ranking server records the same registration only once.</translation>
    </message>
</context>
</TS>

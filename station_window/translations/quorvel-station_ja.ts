<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Station</name>
    <message>
        <source>Quorvel test station %1</source>
        <translation>Quorvel 検査ステーション %1</translation>
    </message>
    <message>
        <source>WAITING</source>
        <translation>待機中</translation>
    </message>
    <message>
        <source>TESTING</source>
        <translation>検査中</translation>
    </message>
    <message>
        <source>PASS</source>
        <translation>合格</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>不合格</translation>
    </message>
    <message>
        <source>ERROR</source>
        <translation>エラー</translation>
    </message>
    <message>
        <source>ABORTED</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>Fixture %1</source>
        <translation>治具 %1</translation>
    </message>
    <message>
        <source>Serial: none</source>
        <translation>シリアル: なし</translation>
    </message>
    <message>
        <source>Serial: %1</source>
        <translation>シリアル: %1</translation>
    </message>
    <message>
        <source>Step: none</source>
        <translation>ステップ: なし</translation>
    </message>
    <message>
        <source>Step: %1 (%2 of %3)</source>
        <translation>ステップ: %1 (%2 / %3)</translation>
    </message>
    <message>
        <source>Time: %1 s</source>
        <translation>時間: %1 秒</translation>
    </message>
    <message>
        <source>limits %1 to %2</source>
        <translation>範囲 %1 〜 %2</translation>
    </message>
    <message>
        <source>at least %1</source>
        <translation>%1 以上</translation>
    </message>
    <message>
        <source>at most %1</source>
        <translation>%1 以下</translation>
    </message>
    <message>
        <source>expected %1 under mask %2</source>
        <translation>期待値 %1 (マスク %2)</translation>
    </message>
    <message>
        <source>expected %1</source>
        <translation>期待値 %1</translation>
    </message>
    <message>
        <source>Step %1 read %2; %3</source>
        <translation>ステップ %1 の値 %2: %3</translation>
    </message>
    <message>
        <source>Step %1 failed: %2</source>
        <translation>ステップ %1 失敗: %2</translation>
    </message>
    <message>
        <source>aborting...</source>
        <translation>中止中...</translation>
    </message>
    <message>
        <source>Aborted by the operator</source>
        <translation>オペレータが中止しました</translation>
    </message>
    <message>
        <source>Abort (F8)</source>
        <translation>中止 (F8)</translation>
    </message>
    <message>
        <source>Re-test (F5)</source>
        <translation>再検査 (F5)</translation>
    </message>
    <message>
        <source>Abort all (Shift+F8)</source>
        <translation>全て中止 (Shift+F8)</translation>
    </message>
    <message>
        <source>Serial:</source>
        <translation>シリアル:</translation>
    </message>
    <message>
        <source>scan a unit&apos;s barcode</source>
        <translation>製品のバーコードを読み取ってください</translation>
    </message>
    <message>
        <source>Enter: start   Ctrl+1-9: choose a fixture   Esc: choose none   F8: abort   Shift+F8: abort all   F5: re-test</source>
        <translation>Enter: 開始   Ctrl+1-9: 治具を選択   Esc: 選択解除   F8: 中止   Shift+F8: 全て中止   F5: 再検査</translation>
    </message>
    <message>
        <source>Refused: the serial is empty</source>
        <translation>受け付けません: シリアルが空です</translation>
    </message>
    <message>
        <source>Refused: the serial cannot name a unit (%1)</source>
        <translation>受け付けません: 製品のシリアルに使えません (%1)</translation>
    </message>
    <message>
        <source>Refused: %1 is not a serial of this station</source>
        <translation>受け付けません: %1 はこのステーションのシリアルではありません</translation>
    </message>
    <message>
        <source>Refused: %1 is already being tested on %2</source>
        <translation>受け付けません: %1 は %2 で検査中です</translation>
    </message>
    <message>
        <source>Refused: %1 is testing; abort it first (F8)</source>
        <translation>受け付けません: %1 は検査中です。先に中止してください (F8)</translation>
    </message>
    <message>
        <source>Refused: every fixture is testing</source>
        <translation>受け付けません: すべての治具が検査中です</translation>
    </message>
    <message>
        <source>%1 started on %2</source>
        <translation>%1 を %2 で開始しました</translation>
    </message>
    <message>
        <source>Choose a fixture first (Ctrl+1-9)</source>
        <translation>先に治具を選択してください (Ctrl+1-9)</translation>
    </message>
    <message>
        <source>%1 has no unit to test again</source>
        <translation>%1 には再検査する製品がありません</translation>
    </message>
    <message>
        <source>Last units tested</source>
        <translation>最近検査した製品</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>時刻</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>シリアル</translation>
    </message>
    <message>
        <source>Fixture</source>
        <translation>治具</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>判定</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>理由</translation>
    </message>
    <message>
        <source>Close the station</source>
        <translation>ステーションを閉じる</translation>
    </message>
    <message numerus="yes">
        <source>%n fixture(s) are testing. Abort them and close?</source>
        <translation>
            <numerusform>%n 台の治具が検査中です。中止して閉じますか?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Closing: waiting for %n run(s) to end</source>
        <translation>
            <numerusform>終了中: %n 件の検査の終了を待っています</numerusform>
        </translation>
    </message>
    <message>
        <source>The station cannot start</source>
        <translation>ステーションを開始できません</translation>
    </message>
    <message>
        <source>The station&apos;s set-up cannot be used:
%1</source>
        <translation>ステーションの設定が使えません:
%1</translation>
    </message>
    <message>
        <source>chosen</source>
        <translation>選択中</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>進捗</translation>
    </message>
</context>
</TS>

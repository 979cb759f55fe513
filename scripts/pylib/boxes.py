"""The boxes the updater shows, as a player reads them (UTF-8 here, compared
as code page 932 bytes): byte for byte, but for the product's title and
version, read from its constants, so that the next update is one edit."""
from typing import Optional

from .layout import GAME_TITLE as TITLE, TARGET_VERSION as VERSION
from .wine import Box

NOT_INSTALLED = TITLE + " が正常にインストールされていません\nインストール後、実行してください"

# name: (caption, text, buttons, icon)
BOXES = {
    "error1": ("エラー No.1", NOT_INSTALLED, "O", False),
    "error2": ("エラー No.2", NOT_INSTALLED, "O", False),
    "error3": ("エラー No.3", NOT_INSTALLED, "O", False),
    "running": ("エラー", TITLE + " が起動中です。\n一旦終了させてください。", "O", False),
    "locked": ("エラー", TITLE + " が起動している可能性があります\n終了後、もう一度実行してください", "O", False),
    "incomplete": ("エラー",
                   "アップデートファイル自体のデータが揃っていないか、または破損しています。\n"
                   "お手数をおかけいたしますがもう一度ダウンロードし直してみてください。", "O", False),
    "confirm1": (TITLE + " アップデート",
                 TITLE + " のインストールデータを検出しました。\r\n\r\n"
                 "これから ver" + VERSION + " へのアップデートをおこないます。\r\n"
                 "ゲームを起動している場合は、一旦ゲームを終了させておいてください。\r\n\r\n"
                 "※ご注意※\n"
                 "以前のセーブデータおよびクリア情報等は自動的に消去されます。\r\n"
                 "大変ご迷惑をおかけいたしますが、ご了承くださいませ。", "YN", True),
    "confirm2": (TITLE + " アップデート",
                 "ver" + VERSION + " へアップデート処理を開始します。よろしいですか？\r\n\r\n"
                 "アップデート処理には数十秒～数分程かかりますので\r\n"
                 "完了メッセージが表示されるまで、そのままでお待ちください。", "YN", True),
    "cancel": ("中断", "アップデート処理をキャンセルしました。", "O", False),
    "success": ("完了",
                "ver" + VERSION + " にアップデート成功しました。\r\n\r\n"
                "ゲームを起動して、タイトルバーに「ver" + VERSION + "」と表示されているかご確認ください。", "O", False),
    "copyfail": ("失敗", "一部ファイルがコピー出来ませんでした。\n\n読み取り専用属性になっている可能性があります。",
                 "O", False),
}


def name_of(box: Box) -> Optional[str]:
    """The name of a box read back, or None when it is none of ours."""
    for name, (caption, text, buttons, icon) in BOXES.items():
        if (box.caption == caption.encode("cp932") and box.text == text.encode("cp932")
                and box.buttons == buttons and box.icon == icon and not box.owner):
            return name
    return None

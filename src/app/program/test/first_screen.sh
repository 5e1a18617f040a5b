# The first screen of a new user, for the view's golden picture: letters of several scripts,
# Han and kana without any Hangul before them, full-width forms, a combining mark, bold, italic
# and inverse text.
printf 'Latin: The quick brown fox jumps over the lazy dog 0123456789\n'
printf 'Greek: Ξεσκεπάζω την ψυχοφθόρα βδελυγμία\n'
printf 'Cyrillic: Съешь же ещё этих мягких французских булок\n'
printf 'Han and kana: 漢字かなカナ 日本語の文章です\n'
printf 'Full width: ＡＢＣ１２３  e\314\201 \033[1mbold\033[0m \033[3mitalic\033[0m \033[1;3mboth\033[0m \033[7minverse\033[0m\n'

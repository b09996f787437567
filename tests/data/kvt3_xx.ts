<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A translation that lacks every text: translations_check_catches must fail on it. -->
<TS version="2.1" language="xx">
</TS>

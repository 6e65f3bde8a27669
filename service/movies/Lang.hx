// The menu's own words in the languages the service offers. Channel titles are
// not here: the configuration sends them already translated.
typedef Words = {
	channels:String,
	play:String,
	pause:String,
	back:String,
	fullscreen:String,
	terms:String,
	loadingChannels:String,
	unavailable:String,
	noChannels:String,
	playFailed:String,
	online:String,
	offline:String,
	stream:String,
	adultUnlocked:String,
	adultLocked:String,
	parental:String,
}

class Lang {
	public static function words(lang:String):Words {
		return switch (lang) {
			case "de": {
					channels: "Sender",
					play: "Abspielen",
					pause: "Pause",
					back: "Zurück",
					fullscreen: "Vollbild",
					terms: "AGB",
					loadingChannels: "Senderliste wird geladen…",
					unavailable: "Senderliste nicht verfügbar",
					noChannels: "Keine Sender",
					playFailed: "Wiedergabe nicht möglich",
					online: "Online",
					offline: "Offline",
					stream: "Stream",
					adultUnlocked: "Inhalte für Erwachsene freigeschaltet",
					adultLocked: "Inhalte für Erwachsene gesperrt",
					parental: "Jugendschutz: Inhalte für Erwachsene werden in den Einstellungen freigeschaltet.",
				};
			case "fr": {
					channels: "Chaînes",
					play: "Lecture",
					pause: "Pause",
					back: "Retour",
					fullscreen: "Plein écran",
					terms: "Conditions",
					loadingChannels: "Chargement des chaînes…",
					unavailable: "Liste des chaînes indisponible",
					noChannels: "Aucune chaîne",
					playFailed: "Lecture impossible",
					online: "En ligne",
					offline: "Hors ligne",
					stream: "Flux",
					adultUnlocked: "Contenu adulte déverrouillé",
					adultLocked: "Contenu adulte verrouillé",
					parental: "Contrôle parental : le contenu adulte se déverrouille dans les réglages.",
				};
			case _: {
					channels: "Channels",
					play: "Play",
					pause: "Pause",
					back: "Back",
					fullscreen: "Fullscreen",
					terms: "Terms",
					loadingChannels: "Loading channels…",
					unavailable: "Channel list unavailable",
					noChannels: "No channels",
					playFailed: "Playback failed",
					online: "Online",
					offline: "Offline",
					stream: "Stream",
					adultUnlocked: "Adult content unlocked",
					adultLocked: "Adult content locked",
					parental: "Parental control: adult content is unlocked in the settings.",
				};
		}
	}

	// The client passes the language as the lang parameter of the configuration
	// address (absent when none is configured).
	public static function fromConfigAddress(cfg:String):String {
		if (cfg == null)
			return "en";
		var query = cfg.indexOf("?");
		if (query < 0)
			return "en";
		for (pair in cfg.substr(query + 1).split("&")) {
			var eq = pair.indexOf("=");
			if (eq > 0 && pair.substr(0, eq) == "lang")
				return pair.substr(eq + 1).toLowerCase();
		}
		return "en";
	}
}

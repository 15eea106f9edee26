// The pages of `marquee site`: the gallery's search, sort and filter, and a show page's player.
// Everything works from file:// too, where a page may load scripts but fetch nothing: the
// search index and the show's block come as scripts that call back.
"use strict";

(function () {
  // Words as the site's index holds them: runs of letters and digits among what code page 437
  // shows, each character made small on its own (so that a final sigma stays a sigma).
  const WORD = /[0-9a-z\u00aa\u00b5\u00ba\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f\u0370-\u03ff]+/g;
  function searchWords(text) {
    return Array.from(text, (c) => c.toLowerCase()).join("").match(WORD) || [];
  }

  function gallery() {
    const list = document.getElementById("cards");
    const cards = Array.from(list.children);
    const search = document.getElementById("search");
    const sort = document.getElementById("sort");
    const withTune = document.getElementById("with-tune");
    const language = document.getElementById("language");  // none where no language was guessed
    const count = document.getElementById("count");
    const none = document.getElementById("none");
    const total = cards.filter((card) => card.dataset.index !== undefined).length;
    let index = null;

    // The shows (indices) whose text has every word of the query; null: no words asked for.
    function found() {
      const words = searchWords(search.value);
      if (!words.length || !index) return null;
      let shows = null;
      for (const word of words) {
        // Own words only: "constructor" is no word of any show unless the index says so.
        const here = new Set(Object.prototype.hasOwnProperty.call(index.words, word) ? index.words[word] : []);
        shows = shows ? new Set([...shows].filter((i) => here.has(i))) : here;
      }
      return shows;
    }

    function update() {
      const shows = found();
      let shown = 0;
      for (const card of cards) {
        const listed = card.dataset.index !== undefined;
        let visible = !shows || (listed && shows.has(Number(card.dataset.index)));
        if (withTune.checked && card.dataset.tune !== "1") visible = false;
        if (language && language.value && card.dataset.language !== language.value) visible = false;
        card.hidden = !visible;
        if (visible && listed) shown += 1;
      }
      const filtered = shows || withTune.checked || (language && language.value);
      count.textContent = filtered ? shown + " of " + total + " shows" : total + (total === 1 ? " show" : " shows");
      none.hidden = !filtered || shown > 0;
    }

    function order() {
      const by = sort.value;
      const name = (a, b) => a.dataset.name.localeCompare(b.dataset.name);
      const sorted = cards.slice().sort((a, b) => {
        const brokenA = a.dataset.index === undefined, brokenB = b.dataset.index === undefined;
        if (brokenA !== brokenB) return brokenA ? 1 : -1;  // the unreadable files last
        if (by === "newest") return b.dataset.date.localeCompare(a.dataset.date) || name(a, b);
        if (by === "oldest") return a.dataset.date.localeCompare(b.dataset.date) || name(a, b);
        return name(a, b);
      });
      list.append(...sorted);
    }

    // The query and the order stay in the address, so that a search can be linked to.
    function remember() {
      const params = new URLSearchParams();
      if (search.value) params.set("q", search.value);
      if (sort.value !== "name") params.set("sort", sort.value);
      if (withTune.checked) params.set("tune", "1");
      if (language && language.value) params.set("language", language.value);
      const query = params.toString();
      history.replaceState(null, "", query ? "?" + query : location.pathname);
    }

    const params = new URLSearchParams(location.search);
    search.value = params.get("q") || "";
    if (params.get("sort")) sort.value = params.get("sort");
    withTune.checked = params.get("tune") === "1";
    if (language && params.get("language")) language.value = params.get("language");
    search.form.addEventListener("submit", (event) => event.preventDefault());
    search.addEventListener("input", () => (update(), remember()));
    withTune.addEventListener("change", () => (update(), remember()));
    if (language) language.addEventListener("change", () => (update(), remember()));
    sort.addEventListener("change", () => (order(), remember()));
    window.marqueeSearchIndex = (data) => {
      index = data;
      update();
    };
    order();
    update();
  }

  // The show's block from its script (show-data.js), for a page opened from file://.
  function showData(src) {
    return new Promise((resolve, reject) => {
      window.marqueeShowData = (text) => resolve(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
      const script = document.createElement("script");
      script.src = src;
      script.onerror = () => reject(new Error(src + ": cannot be read"));
      document.head.append(script);
    });
  }

  function showFailure(slot, message) {
    const box = document.createElement("p");
    box.className = "failure";
    box.textContent = message;
    slot.after(box);
  }

  // The one place where the site meets the <marquee-player> element: its script (with the wasm
  // inside on file://, where it cannot be fetched), then the element over the poster.
  function mountPlayer(slot) {
    const fromFile = location.protocol === "file:";
    const script = document.createElement("script");
    script.src = "../../" + (fromFile ? "marquee-player-single.js" : "marquee-player.js");
    script.onerror = () => showFailure(slot, "The player could not be loaded.");
    script.onload = async () => {
      const player = document.createElement("marquee-player");
      player.setAttribute("poster", slot.dataset.poster);
      player.setAttribute("controls", "");
      player.setAttribute("aria-label", slot.dataset.name + ": the show; any key ends it");
      if (!fromFile) player.setAttribute("src", slot.dataset.src);
      slot.append(player);
      if (fromFile) {
        // Under the poster meanwhile, the element has the built-in show.
        try {
          player.open(await showData(slot.dataset.data), slot.dataset.name);
        } catch (error) {
          showFailure(slot, error.message);
          return;
        }
      }
      // The poster stands over the player until the show first plays; a click on it plays.
      const start = document.createElement("button");
      start.className = "start";
      start.type = "button";
      start.textContent = "▶ Play the show";
      start.disabled = true;
      slot.append(start);
      const uncover = () => {
        slot.classList.add("started");
        player.focus();
      };
      start.addEventListener("click", () => (uncover(), player.play()));
      player.addEventListener("statechange", () => {
        if (player.state === "playing" || player.state === "ended") uncover();
      });
      player.ready.then(() => {
        slot.classList.add("ready");
        start.disabled = false;
      }, () => slot.classList.add("failed", "started"));
    };
    document.head.append(script);
  }

  function start() {
    if (document.getElementById("cards")) gallery();
    const slot = document.querySelector(".player");
    if (slot) mountPlayer(slot);
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();

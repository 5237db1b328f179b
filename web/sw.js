// The page's service worker: keeps a copy of the page's files so that it
// installs and plays without a network after the first visit. Each request
// goes to the network first (a new build shows at once) and to the copy
// when the network fails.
'use strict';

const copy = 'vornquix-page-2';
const files = ['./', 'index.html', 'vornquix-page.js', 'vornquix-worklet.mjs', 'vornquix-queue.mjs', 'vornquix.js',
    'vornquix.wasm', 'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(copy).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((name) => name !== copy).map((name) => caches.delete(name))))
        .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
    const request = event.request;
    const url = new URL(request.url);
    // Modules from other sites (?url=) pass by untouched.
    if (request.method !== 'GET' || url.origin !== self.location.origin) return;
    event.respondWith(fetch(request).then((response) => {
        if (response.ok && files.some((file) => url.pathname.endsWith('/' + file.replace('./', '')))) {
            const kept = response.clone();
            caches.open(copy).then((cache) => cache.put(request, kept));
        }
        return response;
    }, () => caches.match(request, {ignoreSearch: true}).then((kept) => kept || Response.error())));
});

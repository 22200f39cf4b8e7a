// Runs in headless Chromium (bench/cloud/save.mjs): whole-document saves of a 3,000-phrase cloud
// project to the cloud stand-in, as the page sends them after each save the user asks for.
import { createProject, type ZezeraProject } from "$lib/document";
import { CloudClient } from "$lib/cloud/client";
import { CloudProjectsApi } from "$lib/cloud/projects-api";
import { CloudSync } from "$lib/cloud/sync.svelte";
import { ProjectsIndex, type ProjectRecord } from "$lib/projects";
import { MemoryProjectsTable } from "$lib/projects/memory-sql";

function bigProject(phrases: number): ZezeraProject {
  const project = createProject({
    name: "Banc cloud",
    duration: phrases * 1.2,
    newId: () => "bench-project",
  });
  const roles = Array.from({ length: 24 }, (_, i) => ({
    id: `role-${i}`,
    name: `Rôle ${i}`,
    color: "#a78bfa",
  }));
  return {
    ...project,
    roles: roles as unknown as ZezeraProject["roles"],
    phrases: Array.from({ length: phrases }, (_, i) => ({
      id: `phrase-${i}`,
      roleId: `role-${i % 24}`,
      trackIndex: i % 2,
      startTime: i * 1.2,
      endTime: i * 1.2 + 1,
      text: `Réplique n° ${i} : « Qu'est-ce que tu fais là ? » Et toi, ici ?`,
      isSelected: false,
    })) as unknown as ZezeraProject["phrases"],
  };
}

export async function run(origin: string, bearer: string, saves: number) {
  const table = new MemoryProjectsTable().insertRow({
    id: "bench-project",
    name: "Banc cloud",
    path: "/bench.zezera",
    last_opened: new Date().toISOString(),
    created_at: new Date().toISOString(),
    updated_at: new Date().toISOString(),
  });
  const index = new ProjectsIndex({ sql: table });
  let fetchStarted = 0;
  let fetchEnded = 0;
  const client = new CloudClient({
    baseUrl: async () => origin,
    fetch: async (url, init) => {
      fetchStarted = performance.now();
      const response = await fetch(url, init);
      const text = await response.text();
      fetchEnded = performance.now();
      return new Response(text, {
        status: response.status,
        headers: response.headers,
      });
    },
    tokens: { strict: async () => bearer, lenient: async () => bearer },
  });
  let listed: ProjectRecord[] = [];
  const sync = new CloudSync({
    api: new CloudProjectsApi(client),
    index,
    list: {
      projects: () => listed,
      upsert: (record) => (listed = [record]),
      remove: () => {},
      toFront: () => {},
    },
    email: () => "bench@example.test",
    storage: null,
    deleteThumbnail: async () => {},
    writeWorkingCopy: async () => "/bench.zezera",
    readLocalFields: async () => null,
  });
  const document = bigProject(3000);
  const error = await sync.promoteToCloud(document);
  if (error) throw error;
  const own: number[] = [];
  let bytes = 0;
  for (let i = 0; i < saves; i++) {
    const edited = {
      ...document,
      metadata: { ...document.metadata, name: `Banc cloud ${i}` },
    };
    const started = performance.now();
    await sync.syncCloudSave(edited, true);
    const ended = performance.now();
    if (sync.getStatus("bench-project") !== "synced")
      throw new Error(`save ${i} not synced`);
    own.push(fetchStarted - started + (ended - fetchEnded));
    bytes = JSON.stringify(edited).length;
  }
  return { own, bytes };
}
